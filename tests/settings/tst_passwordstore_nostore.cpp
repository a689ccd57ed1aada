// Runs on a desktop whose credential store is missing (--no-keyring) or owns
// its bus name but never answers (--mute-keyring).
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
    void loadFallsBackToTheFileWithoutHanging();
    void saveKeepsThePasswordInMemoryOnly();
};

void tst_PasswordStoreNoStore::loadFallsBackToTheFileWithoutHanging()
{
    QVERIFY2(!Desktop::hasCredentialStore(), "run inside scripts/desktop-session --no-keyring");
    Desktop::ScratchHome home;
    home.writeConfig("[General]\npassword=from-the-file\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(loadPassword(&settings), QString("from-the-file"));
    // A mute store must not hold the caller for D-Bus's own 25 s call timeout.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void tst_PasswordStoreNoStore::saveKeepsThePasswordInMemoryOnly()
{
    Desktop::ScratchHome home;
    const QByteArray before = "[General]\nlogin=me\npassword=old-plain\n";
    home.writeConfig(before);
    QSignalSpy unavailable(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable);
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        savePassword(&settings, "brand-new-secret");
        QCOMPARE(loadPassword(&settings), QString("brand-new-secret"));
        savePassword(&settings, "second-secret");
        QCOMPARE(loadPassword(&settings), QString("second-secret"));
    }
    QCOMPARE(unavailable.count(), 1); // told once per run, not once per save
    QCOMPARE(home.readConfig(), before);
    const QByteArray everything = everythingUnder(home.path());
    QVERIFY(!everything.contains("brand-new-secret"));
    QVERIFY(!everything.contains("second-secret"));
}

QTEST_MAIN(tst_PasswordStoreNoStore)
#include "tst_passwordstore_nostore.moc"
