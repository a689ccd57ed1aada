#include "settings/passwordstore.h"
#include "support/desktop.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog << message;
}

} // namespace

class tst_PasswordStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void roundTripThroughTheKeyring_data();
    void roundTripThroughTheKeyring();
    void fallsBackToThePlainKey();
    void keyringWinsOverThePlainKey();
    void saveRemovesThePlainKey();
};

void tst_PasswordStore::init()
{
    QVERIFY2(Desktop::hasCredentialStore(), "run inside scripts/desktop-session");
    Desktop::clearStoredPassword();
}

void tst_PasswordStore::roundTripThroughTheKeyring_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "hunter2";
    QTest::newRow("form characters") << "a&b=c+d%e f";
    QTest::newRow("latin-1") << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("beyond latin-1") << QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
    QTest::newRow("empty") << QString();
}

void tst_PasswordStore::roundTripThroughTheKeyring()
{
    QFETCH(QString, password);
    Desktop::ScratchHome home;
    QSignalSpy unavailable(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable);

    capturedLog.clear();
    const auto previous = qInstallMessageHandler(captureMessage);
    {
        std::unique_ptr<QSettings> settings(new QSettings(home.configPath(), QSettings::IniFormat));
        savePassword(settings.get(), password);
        QCOMPARE(loadPassword(settings.get()), password);
    }
    qInstallMessageHandler(previous);

    QCOMPARE(Desktop::storedPassword(), password);
    QVERIFY(!home.readConfig().contains("password"));
    QCOMPARE(unavailable.count(), 0);
    if (!password.isEmpty()) {
        for (const QString &line : qAsConst(capturedLog))
            QVERIFY2(!line.contains(password), qPrintable(line));
    }
}

void tst_PasswordStore::fallsBackToThePlainKey()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    QCOMPARE(loadPassword(&settings), QString("from-the-file"));
}

void tst_PasswordStore::keyringWinsOverThePlainKey()
{
    Desktop::ScratchHome home;
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        savePassword(&settings, "from-the-keyring");
    }
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    QCOMPARE(loadPassword(&settings), QString("from-the-keyring"));
}

void tst_PasswordStore::saveRemovesThePlainKey()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nlogin=me\npassword=old-plain\n");
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        savePassword(&settings, "new-secret");
    }
    const QByteArray file = home.readConfig();
    QVERIFY2(!file.contains("password"), file.constData());
    QVERIFY(!file.contains("old-plain"));
    QVERIFY(!file.contains("new-secret"));
    QVERIFY(file.contains("login=me"));
    QSettings settings(home.configPath(), QSettings::IniFormat);
    QCOMPARE(loadPassword(&settings), QString("new-secret"));
}

QTEST_MAIN(tst_PasswordStore)
#include "tst_passwordstore.moc"
