/*
 * Checks saving and reading the account password against a live credential store, with secret-tool
 * as an independent client on the other side. init() empties both the store and the password
 * remembered in this process, so a test begins with neither. The tests then save or write a plain
 * INI key under a scratch home and compare what readPasswordNow() reports with what the store and
 * the file hold. Where a value must come from the store and not from memory, forgetKnownPassword()
 * has to come between the save and the read.
 */
#include "passwordread.h"
#include "settings/passwordstore.h"
#include "support/desktop.h"
#include "support/messagelog.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class tst_PasswordStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    // QtTest pairs this with the test of the same name by the _data suffix and runs that test,
    // with init() before it, for each row.
    void roundTripThroughTheKeyring_data();
    void roundTripThroughTheKeyring();
    void fallsBackToThePlainKey();
    void keyringWinsOverThePlainKey();
    void saveRemovesThePlainKey();
    void noneStoredAnywhere();
    void eachCaptureReadsTheStoreAfresh();
};

void tst_PasswordStore::init()
{
    // A failed check in init() makes QtTest skip the test function that would follow.
    QVERIFY2(Desktop::hasCredentialStore(), "run inside scripts/desktop-session");
    Desktop::clearStoredPassword();
    forgetKnownPassword();
}

void tst_PasswordStore::roundTripThroughTheKeyring_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "hunter2";
    QTest::newRow("form characters") << "a&b=c+d%e f";
    QTest::newRow("latin-1") << QString::fromUtf8("caf\xc3\xa9");
    // Characters that a Latin-1 conversion anywhere on the way would lose.
    QTest::newRow("beyond latin-1") << QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
    QTest::newRow("empty") << QString();
}

void tst_PasswordStore::roundTripThroughTheKeyring()
{
    QFETCH(QString, password);
    Desktop::ScratchHome home;
    QSignalSpy unavailable(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable);

    MessageLog messages;
    {
        std::unique_ptr<QSettings> settings(new QSettings(home.configPath(), QSettings::IniFormat));
        savePassword(settings.get(), password);
        QCOMPARE(readPasswordNow(settings.get()).text, password);
        // Retried, because the store may receive the password after savePassword() has returned;
        // the read above must already give the new value.
        QTRY_COMPARE(Desktop::storedPassword(), password);
        // And back from the store itself, not from this run's memory.
        forgetKnownPassword();
        const PasswordRead read = readPasswordNow(settings.get());
        // The state matters for the empty row: its text would compare equal to that of a read that
        // found nothing.
        QCOMPARE(read.state, PasswordRead::Found);
        QCOMPARE(read.text, password);
    }
    messages.stop();

    QVERIFY(!home.readConfig().contains("password"));
    QCOMPARE(unavailable.count(), 0);
    // Every string contains the empty one, so the empty row would fail on any logged line.
    if (!password.isEmpty()) {
        for (const QString &line : qAsConst(messages.lines))
            QVERIFY2(!line.contains(password), qPrintable(line));
    }
}

void tst_PasswordStore::fallsBackToThePlainKey()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    const PasswordRead read = readPasswordNow(&settings);
    QCOMPARE(read.state, PasswordRead::Found);
    QCOMPARE(read.text, QString("from-the-file"));
    QVERIFY(read.fromPlainKey);
    // The store was reached and had nothing, which separates this fallback from the one taken when
    // no store answers.
    QVERIFY(read.storeAnswered);
}

void tst_PasswordStore::keyringWinsOverThePlainKey()
{
    Desktop::ScratchHome home;
    {
        // This QSettings is gone before the file is rewritten below, so its closing sync cannot
        // overwrite the plain key planted there.
        QSettings settings(home.configPath(), QSettings::IniFormat);
        savePassword(&settings, "from-the-keyring");
        QTRY_COMPARE(Desktop::storedPassword(), QString("from-the-keyring"));
    }
    forgetKnownPassword();
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    const PasswordRead read = readPasswordNow(&settings);
    QCOMPARE(read.text, QString("from-the-keyring"));
    QVERIFY(!read.fromPlainKey);
}

void tst_PasswordStore::saveRemovesThePlainKey()
{
    Desktop::ScratchHome home;
    // The login key is there to show that removing the password leaves its neighbours alone.
    home.writeConfig("[General]\nlogin=me\npassword=old-plain\n");
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        savePassword(&settings, "new-secret");
        QTRY_COMPARE(Desktop::storedPassword(), QString("new-secret"));
    }
    const QByteArray file = home.readConfig();
    QVERIFY2(!file.contains("password"), file.constData());
    QVERIFY(!file.contains("old-plain"));
    QVERIFY(!file.contains("new-secret"));
    QVERIFY(file.contains("login=me"));
    forgetKnownPassword();
    QSettings settings(home.configPath(), QSettings::IniFormat);
    QCOMPARE(readPasswordNow(&settings).text, QString("new-secret"));
}

void tst_PasswordStore::noneStoredAnywhere()
{
    Desktop::ScratchHome home;
    QSettings settings(home.configPath(), QSettings::IniFormat);
    const PasswordRead read = readPasswordNow(&settings);
    QCOMPARE(read.state, PasswordRead::NoneStored);
    QVERIFY(read.text.isEmpty());
}

// A password changed in the store by another program is what the next
// capture reads, also after one was saved in this run.
void tst_PasswordStore::eachCaptureReadsTheStoreAfresh()
{
    Desktop::ScratchHome home;
    QSettings settings(home.configPath(), QSettings::IniFormat);
    savePassword(&settings, "first");
    QTRY_COMPARE(Desktop::storedPassword(), QString("first"));
    QCOMPARE(readPasswordNow(&settings).text, QString("first"));

    const auto changeInStore = [](const QString &password) {
        QProcess tool;
        // libsecret replaces an item whose attributes match, so these must equal the ones the
        // saved item carries; otherwise a second item would appear beside it.
        tool.start("secret-tool", {"store", "--label=kestrelpix", "xdg:schema", "org.qt.keychain", "server", "kestrelpix",
                                   "user", "password", "type", "plaintext"});
        QVERIFY(tool.waitForStarted());
        tool.write(password.toUtf8());
        // End of input is what ends the password for secret-tool; without it the tool would go on
        // waiting.
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(Desktop::storedPassword(), password);
    };
    // "first" was both saved and read in this process, so an answer served from memory would show
    // up here as "first".
    changeInStore("second");
    QCOMPARE(readPasswordNow(&settings).text, QString("second"));

    // As a capture reads it: asked when the overlay opens, taken at Return.
    changeInStore("third");
    prefetchPassword();
    QCOMPARE(readPasswordNow(&settings).text, QString("third"));
}

// Q_OBJECT is used in a source file, so the moc output is included below, after the class it
// refers to.
QTEST_MAIN(tst_PasswordStore)
#include "tst_passwordstore.moc"
