#include "settings/config.h"
#include "support/desktop.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

class tst_Config : public QObject
{
    Q_OBJECT
private slots:
    void filePathFollowsHome();
    void normaliseServer_data();
    void normaliseServer();
    void valuesReadAsTheFileSpellsThem_data();
    void valuesReadAsTheFileSpellsThem();
};

void tst_Config::filePathFollowsHome()
{
    Desktop::ScratchHome home;
    QCOMPARE(configFilePath(), home.path() + "/.uploader/kestrelpix.conf");
    std::unique_ptr<QSettings> settings(openConfig());
    QCOMPARE(settings->fileName(), home.configPath());
    QCOMPARE(settings->format(), QSettings::IniFormat);
}

void tst_Config::normaliseServer_data()
{
    QTest::addColumn<QByteArray>("ini");      // file before start; empty: no file at all
    QTest::addColumn<QString>("expected");    // "server" afterwards
    QTest::addColumn<bool>("written");        // whether the file must have changed

    QTest::newRow("bare host") << QByteArray("[General]\nserver=example.org\n") << "http://example.org" << true;
    QTest::newRow("host and path") << QByteArray("[General]\nserver=example.org/api\n") << "http://example.org/api" << true;
    QTest::newRow("http") << QByteArray("[General]\nserver=http://example.org\n") << "http://example.org" << false;
    QTest::newRow("HTTPS capitals") << QByteArray("[General]\nserver=HTTPS://example.org\n") << "HTTPS://example.org" << false;
    QTest::newRow("Http mixed") << QByteArray("[General]\nserver=Http://example.org\n") << "Http://example.org" << false;
    QTest::newRow("hTtPs mixed") << QByteArray("[General]\nserver=hTtPs://example.org\n") << "hTtPs://example.org" << false;
    QTest::newRow("other scheme") << QByteArray("[General]\nserver=ftp://example.org\n") << "http://ftp://example.org" << true;
    QTest::newRow("empty value") << QByteArray("[General]\nserver=\n") << "" << false;
    QTest::newRow("absent key") << QByteArray("[General]\nlogin=me\n") << "" << false;
    QTest::newRow("no file") << QByteArray() << "" << false;
}

void tst_Config::normaliseServer()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    QFETCH(bool, written);

    Desktop::ScratchHome home;
    if (!ini.isEmpty())
        home.writeConfig(ini);
    {
        std::unique_ptr<QSettings> settings(openConfig());
        ::normaliseServer(settings.get());
        QCOMPARE(settings->value("server").toString(), expected);
    } // releasing the store writes what is pending

    const QByteArray after = home.readConfig();
    if (written) {
        QSettings reread(home.configPath(), QSettings::IniFormat);
        QCOMPARE(reread.value("server").toString(), expected);
    } else {
        QCOMPARE(after, ini);
        QCOMPARE(QFile::exists(home.configPath()), !ini.isEmpty());
    }
}

void tst_Config::valuesReadAsTheFileSpellsThem_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("historySize");
    QTest::addColumn<QStringList>("history");

    QTest::newRow("nothing stored") << QByteArray("[General]\n") << 0 << 20 << QStringList();
    QTest::newRow("jpeg, three, two links")
        << QByteArray("[General]\nformat=1\nhistory_size=3\nhistory=http://a/1, http://a/2\n")
        << 1 << 3 << QStringList{"http://a/1", "http://a/2"};
    QTest::newRow("not numbers read as 0, not the default")
        << QByteArray("[General]\nformat=png\nhistory_size=lots\n") << 0 << 0 << QStringList();
    QTest::newRow("one link is a one-element list")
        << QByteArray("[General]\nhistory=http://a/1\n") << 0 << 20 << QStringList{"http://a/1"};
}

void tst_Config::valuesReadAsTheFileSpellsThem()
{
    QFETCH(QByteArray, ini);
    Desktop::ScratchHome home;
    home.writeConfig(ini);
    std::unique_ptr<QSettings> settings(openConfig());
    QTEST(settings->value("format").toInt(), "format");
    QTEST(settings->value("history_size", 20).toInt(), "historySize");
    QTEST(settings->value("history").toStringList(), "history");
}

QTEST_MAIN(tst_Config)
#include "tst_config.moc"
