/*
 * Tests where the settings file is placed, how the stored server address is normalised, how values
 * are read back, and when a failed write is reported. Each test first creates a
 * Desktop::ScratchHome and only then calls openConfig(), because the path of the store follows the
 * home folder. Tables in the _data() slots feed the slot of the same name, one row at a time.
 * Write failures are observed through the ConfigWriteNotifier instance, which the rows share, so
 * what an earlier row set off can change what a later one sees.
 */
#include "settings/config.h"
#include "settings/configwatcher.h"
#include "support/desktop.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSettings>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

class tst_Config : public QObject
{
    Q_OBJECT
private slots:
    void filePathFollowsHome();
    void normaliseServer_data();
    void normaliseServer();
    void valuesReadAsTheFileSpellsThem_data();
    void valuesReadAsTheFileSpellsThem();
    void writeFailureIsToldOnceWithItsReason_data();
    void writeFailureIsToldOnceWithItsReason();
    void readableUnlessTheFileCannotBeOpened();
    void eachWriteIsJudgedOnItsOwn_data();
    void eachWriteIsJudgedOnItsOwn();
};

void tst_Config::filePathFollowsHome()
{
    Desktop::ScratchHome home;
    QCOMPARE(configFilePath(), home.path() + "/.uploader/kestrelpix.conf");
    std::unique_ptr<QSettings> settings(openConfig());
    // Together with the check above, this ties the opened store and the ScratchHome helper to one
    // path, which later tests rely on when they plant or read the file.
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

// The function under test is called as ::normaliseServer because this slot has the same name and
// would hide it.
void tst_Config::normaliseServer()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    QFETCH(bool, written);

    Desktop::ScratchHome home;
    // An empty row must leave the home without a file, otherwise the existence check at the end
    // would prove nothing.
    if (!ini.isEmpty())
        home.writeConfig(ini);
    {
        std::unique_ptr<QSettings> settings(openConfig());
        ::normaliseServer(settings.get());
        QCOMPARE(settings->value("server").toString(), expected);
    } // releasing the store writes what is pending

    const QByteArray after = home.readConfig();
    // A changed file is compared by its parsed value, since QSettings chooses its own layout when
    // it writes. An unchanged one is compared byte for byte, which also catches a needless rewrite
    // of the same value.
    if (written) {
        QSettings reread(home.configPath(), QSettings::IniFormat);
        QCOMPARE(reread.value("server").toString(), expected);
    } else {
        QCOMPARE(after, ini);
        // Tells a file that was never created from one created empty.
        QCOMPARE(QFile::exists(home.configPath()), !ini.isEmpty());
    }
}

// The defaults (format 0, history size 20, no links) apply only to absent keys. A key that is
// present but not a number, such as history_size=lots, gives 0 and not 20.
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
    // QSettings splits an INI value into a list at its commas, so a single link arrives as a plain
    // string and still has to come out as a list.
    QTest::newRow("one link is a one-element list")
        << QByteArray("[General]\nhistory=http://a/1\n") << 0 << 20 << QStringList{"http://a/1"};
}

void tst_Config::valuesReadAsTheFileSpellsThem()
{
    QFETCH(QByteArray, ini);
    Desktop::ScratchHome home;
    home.writeConfig(ini);
    std::unique_ptr<QSettings> settings(openConfig());
    // QTEST compares with the named column of the current row, so the expected values need no
    // QFETCH.
    QTEST(Config::format(settings.get()), "format");
    QTEST(Config::historySize(settings.get()), "historySize");
    QTEST(Config::history(settings.get()), "history");
}

void tst_Config::writeFailureIsToldOnceWithItsReason_data()
{
    QTest::addColumn<QString>("blocker");  // what stands in the way, relative to the home folder
    QTest::addColumn<bool>("blockerIsFolder");
    QTest::addColumn<QString>("reason");   // %1 is the home folder
    QTest::newRow("the folder is a file") << ".uploader" << false << "%1/.uploader is not a folder";
    QTest::newRow("the file is a folder") << ".uploader/kestrelpix.conf" << true
                                          << "%1/.uploader/kestrelpix.conf is not a file";
}

// Root may write anything, so the blockers are ones no permission lifts.
void tst_Config::writeFailureIsToldOnceWithItsReason()
{
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFolder);
    QFETCH(QString, reason);
    Desktop::ScratchHome home;
    const QString path = home.path() + "/" + blocker;
    if (blockerIsFolder) {
        // mkpath() also creates .uploader on the way, so the only obstacle left is the folder
        // standing where the file belongs.
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Asked before any store is opened: the reason has to come from what is on disk at that path.
    QCOMPARE(Config::writeFailureReason(home.configPath()), reason.arg(home.path()));

    QSignalSpy told(ConfigWriteNotifier::instance(), &ConfigWriteNotifier::writeFailed);
    std::unique_ptr<QSettings> settings(openConfig());
    // Two writes that both fail, so a count of one below shows that the second stayed silent.
    Config::setLogin(settings.get(), "me");
    Config::setHistory(settings.get(), {"http://a/1"});
    // What was written stays visible for the rest of the run.
    QCOMPARE(Config::login(settings.get()), QString("me"));
    QCOMPARE(Config::history(settings.get()), QStringList{"http://a/1"});
    // Once per run: the first row tells, the second one no more.
    static int toldBefore = 0;
    // toldBefore is static and outlives the row. It is 0 in the first row, which expects one
    // signal, and 1 in the second, which expects none. A row run alone counts as the first.
    QCOMPARE(told.count(), toldBefore == 0 ? 1 : 0);
    if (told.count()) {
        QCOMPARE(told.at(0).at(0).toString(), home.configPath());
        QCOMPARE(told.at(0).at(1).toString(), reason.arg(home.path()));
    }
    toldBefore += told.count();
}

void tst_Config::readableUnlessTheFileCannotBeOpened()
{
    Desktop::ScratchHome home;
    std::unique_ptr<QSettings> missing(openConfig());
    // A file that does not exist yet counts as readable; only one that is there and cannot be
    // opened does not.
    QVERIFY(Config::readable(missing.get()));
    home.writeConfig("[General]\nlogin=me\n");
    std::unique_ptr<QSettings> plain(openConfig());
    QVERIFY(Config::readable(plain.get()));
    // The file has to go first, because mkpath() cannot create a folder over it.
    QFile::remove(home.configPath());
    QVERIFY(QDir().mkpath(home.configPath()));
    std::unique_ptr<QSettings> folder(openConfig());
    QVERIFY(!Config::readable(folder.get()));
}

void tst_Config::eachWriteIsJudgedOnItsOwn_data()
{
    QTest::addColumn<QString>("blocked"); // "file": replaced by an unreadable one for a while; "folder": read-only
    QTest::addColumn<int>("told");        // "Settings not saved" balloons
    // Another program saves the file as editors do, a new file renamed over
    // the old, readable only once it has set its mode. The read that failed
    // meanwhile is no failed write.
    QTest::newRow("the file unreadable for a while") << "file" << 0;
    QTest::newRow("the folder read-only for a while") << "folder" << 1;
}

// A write that failed once leaves the store's status bad for good; the next
// writes, which succeed, must not be taken for failures, and must carry
// what the failed one could not write. Run by an ordinary user (see
// tests/settings/CMakeLists.txt): permissions do not hold back root.
void tst_Config::eachWriteIsJudgedOnItsOwn()
{
    if (::geteuid() == 0)
        QSKIP("needs an ordinary user: run as tst_config_ordinaryuser");
    QFETCH(QString, blocked);
    QFETCH(int, told);
    Desktop::ScratchHome home;
    std::unique_ptr<QSettings> settings(openConfig());
    // Creates the folder and the file while everything is still writable. The spy is set up
    // afterwards, so it counts only what follows.
    Config::setHistory(settings.get(), {"http://a/1"});
    QSignalSpy failures(ConfigWriteNotifier::instance(), &ConfigWriteNotifier::writeFailed);
    ConfigWatcher watcher(settings.get(), nullptr);
    QSignalSpy reread(&watcher, &ConfigWatcher::changed);

    const QString folder = home.path() + "/.uploader";
    const QString target = blocked == "file" ? home.configPath() : folder;
    // Remembered so the same path can get its mode back below. In the "file" case that path by
    // then names the replacement.
    const QFile::Permissions open = QFile::permissions(target);
    if (blocked == "file") {
        const QString saved = folder + "/.kestrelpix.conf.new";
        QFile edited(saved);
        QVERIFY(edited.open(QIODevice::WriteOnly));
        QVERIFY(edited.write("[General]\nhistory=http://a/1, http://a/2\nformat=1\n") > 0);
        edited.close();
        // The mode is cleared before the rename, so the new content is never readable under the
        // real name until the test allows it.
        QVERIFY(QFile::setPermissions(saved, QFile::Permissions()));
        // POSIX rename() replaces an existing target in one step, whereas QFile::rename() refuses
        // to overwrite.
        QCOMPARE(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(home.configPath()).constData()), 0);
        // Waits for the watcher to report the replacement while the file is still unreadable;
        // restoring the mode earlier would skip the case being tested.
        QVERIFY(reread.wait(5000));
    } else {
        // The file keeps its own mode, but a folder without write permission lets nothing be
        // created, renamed or removed in it.
        QVERIFY(QFile::setPermissions(target, open & ~(QFile::WriteOwner | QFile::WriteUser)));
        Config::setHistory(settings.get(), {"http://a/1", "http://a/2"});
    }
    QVERIFY(QFile::setPermissions(target, open));

    Config::setHistory(settings.get(), {"http://a/1", "http://a/2", "http://a/3"});
    Config::setLogin(settings.get(), "me");
    QCOMPARE(failures.count(), told);
    // The extra parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(Config::history(settings.get()), (QStringList{"http://a/1", "http://a/2", "http://a/3"}));
    // The store is still open and no event loop has run since the setters, so they must have
    // written to disk before returning.
    const QByteArray file = home.readConfig();
    QVERIFY2(file.contains("history=http://a/1, http://a/2, http://a/3\n"), file.constData());
    QVERIFY2(file.contains("login=me\n"), file.constData());
}

QTEST_MAIN(tst_Config)
#include "tst_config.moc"
