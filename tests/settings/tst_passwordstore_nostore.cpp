// Runs on a desktop whose credential store is missing (--no-keyring), owns
// its bus name but never answers (--mute-keyring), or is locked
// (--locked-keyring) and prompts its user to unlock it.
#include "passwordread.h"
#include "settings/passwordstore.h"
#include "support/desktop.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Every byte under the scratch home, to prove that no plain copy landed anywhere.
QByteArray everythingUnder(const QString &dir)
{
    QByteArray all;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

} // namespace

class tst_PasswordStoreNoStore : public QObject
{
    Q_OBJECT
private slots:
    void readsWithoutHanging();
    void saveKeepsThePasswordInMemoryOnly();
    void lockedStoreWaitsForTheUsersAnswer();

private:
    // scripts/desktop-session's mode: "none", "mute" or "locked".
    const QByteArray keyring = qgetenv("KESTRELPIX_DESKTOP_KEYRING");
};

// Without any store the plain key of the file still serves. A store that
// owns its name and hangs is "could not be read", which must not be taken
// for "none stored": the login would then go out with a stale password.
void tst_PasswordStoreNoStore::readsWithoutHanging()
{
    QVERIFY2(!Desktop::hasCredentialStore(), "run inside scripts/desktop-session --no-keyring or --mute-keyring");
    Desktop::ScratchHome home;
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    QElapsedTimer timer;
    timer.start();
    if (keyring == "locked")
        QSKIP("a locked store waits for its user: lockedStoreWaitsForTheUsersAnswer");
    const PasswordRead read = readPasswordNow(&settings);
    // A mute store must not hold the caller for D-Bus's own 25 s call timeout.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    if (keyring == "mute") {
        QCOMPARE(read.state, PasswordRead::Unreadable);
        QVERIFY(read.text.isEmpty());
    } else {
        QCOMPARE(read.state, PasswordRead::Found);
        QCOMPARE(read.text, QString("from-the-file"));
        QVERIFY(!read.storeAnswered);
    }
}

void tst_PasswordStoreNoStore::saveKeepsThePasswordInMemoryOnly()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nlogin=me\npassword=old-plain\n");
    QSignalSpy unavailable(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable);
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        savePassword(&settings, "brand-new-secret");
        QCOMPARE(readPasswordNow(&settings).text, QString("brand-new-secret"));
        savePassword(&settings, "second-secret");
        QCOMPARE(readPasswordNow(&settings).text, QString("second-secret"));
        QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 15000);
    }
    QTest::qWait(6000); // past the second save's own deadline
    QCOMPARE(unavailable.count(), 1); // told once per run, not once per save
    // The plain key was out of date: it must not come back after a restart.
    QCOMPARE(home.readConfig(), QByteArray("[General]\nlogin=me\n"));
    const QByteArray everything = everythingUnder(home.path());
    QVERIFY(!everything.contains("brand-new-secret"));
    QVERIFY(!everything.contains("second-secret"));
}

// Asked for the password, a locked store prompts its user and the answer
// waits for theirs: declined, "locked", which is neither "none stored" nor
// "did not answer"; unlocked, the store's answer as from an open one.
void tst_PasswordStoreNoStore::lockedStoreWaitsForTheUsersAnswer()
{
    if (keyring != "locked")
        QSKIP("needs scripts/desktop-session --locked-keyring");
    Desktop::ScratchHome home;
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    // Asked ahead of need, the store stays locked and shows no prompt.
    prefetchPassword();
    QTest::qWait(3000);
    QVERIFY(!Desktop::unlockPromptShown());

    for (const QString &answer : {QString(), qEnvironmentVariable("KESTRELPIX_DESKTOP_KEYRING_PASSWORD")}) {
        QObject context;
        bool arrived = false;
        PasswordRead read;
        readPassword(&settings, &context, [&](const PasswordRead &given) {
            read = given;
            arrived = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(Desktop::unlockPromptShown(), 15000);
        // Longer than a store that does not answer is given.
        QTest::qWait(7000);
        QVERIFY(!arrived);
        QVERIFY(Desktop::answerUnlockPrompt(answer));
        QTRY_VERIFY_WITH_TIMEOUT(arrived, 10000);
        if (answer.isNull()) {
            QCOMPARE(read.state, PasswordRead::Locked);
            QVERIFY(read.text.isEmpty());
        } else {
            QCOMPARE(read.state, PasswordRead::Found);
            QCOMPARE(read.text, QString("from-the-file"));
            QVERIFY(read.storeAnswered);
        }
    }
}

QTEST_MAIN(tst_PasswordStoreNoStore)
#include "tst_passwordstore_nostore.moc"
