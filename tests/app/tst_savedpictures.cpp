/*
 * Checks where screenshots are kept on disk and what a save does when it succeeds or fails.
 * SavedPictures::folder() is asked under a scratch home, while SavedPictures::save() gets a
 * folder, bytes and a time and returns the path written, or an empty path with the reason in
 * error. Temporary folders and one fixed time make the file names known beforehand, so repeated
 * saves into one folder compete for the same name. After a failure the tests look for leftovers as
 * well as at the message.
 */
#include "app/savedpictures.h"

#include "support/smalldisk.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Opening truncates whatever was there. The parent folder has to exist already, since QFile makes
// none, and a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads the same as an empty one, so callers compare with bytes that
// are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// HOME and XDG_CONFIG_HOME of their own for one test, put back afterwards.
struct ScratchHome
{
    // The old values are taken in the initialisers, before the body overwrites them. The .config
    // folder is made here because writeFile() could not create it.
    ScratchHome()
        : oldHome(qgetenv("HOME"))
        , oldConfig(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/.config"));
        QDir().mkpath(dir.path() + "/.config");
    }
    // This body runs before the members are destroyed, so the environment no longer points into
    // dir when QTemporaryDir deletes it.
    ~ScratchHome()
    {
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    QTemporaryDir dir;
    QByteArray oldHome;
    QByteArray oldConfig;
};

// Becomes the file name 2024-05-06_07-08-09.png.
const QDateTime kWhen(QDate(2024, 5, 6), QTime(7, 8, 9));

} // namespace

class tst_SavedPictures : public QObject
{
    Q_OBJECT
private slots:
    void folderIsInTheUsersPictures_data();
    void folderIsInTheUsersPictures();
    void savedInFoldersMadeWhenMissing();
    void aTakenNameIsNeverReplaced();
    void failuresSayWhyAndLeaveNothing_data();
    void failuresSayWhyAndLeaveNothing();
    void aFullDiskLeavesNoPart();
};

// A null userDirs means that no file is written at all, which is not the same as an empty file.
// $HOME in expected stands for the scratch folder, whose path is not known until the test runs.
void tst_SavedPictures::folderIsInTheUsersPictures_data()
{
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no user-dirs file") << QByteArray() << "$HOME/Pictures/kestrelpix";
    QTest::newRow("user-dirs under $HOME")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n") << "$HOME/Bilder/kestrelpix";
    QTest::newRow("user-dirs elsewhere") << QByteArray("XDG_PICTURES_DIR=\"/srv/shots\"\n") << "/srv/shots/kestrelpix";
}

void tst_SavedPictures::folderIsInTheUsersPictures()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    ScratchHome home;
    if (!userDirs.isNull())
        QVERIFY(writeFile(home.dir.path() + "/.config/user-dirs.dirs", userDirs));
    QCOMPARE(SavedPictures::folder(), expected.replace("$HOME", home.dir.path()));
}

void tst_SavedPictures::savedInFoldersMadeWhenMissing()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Pictures/kestrelpix";
    QString error;
    const QString path = SavedPictures::save(folder, "png bytes", kWhen, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    QCOMPARE(path, folder + "/2024-05-06_07-08-09.png");
    QCOMPARE(readFile(path), QByteArray("png bytes"));
    // For the user's eyes only, as every screenshot the tool keeps.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFileDevice::Permissions());
}

void tst_SavedPictures::aTakenNameIsNeverReplaced()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString folder = dir.path() + "/kestrelpix";
    QString error;
    const QString first = SavedPictures::save(folder, "first", kWhen, &error);
    QVERIFY2(!first.isEmpty(), qPrintable(error));
    // A link under the name the third would get, to a file of the user's.
    const QString victim = elsewhere.path() + "/victim.txt";
    QVERIFY(writeFile(victim, "precious"));
    QVERIFY(QFile::link(victim, folder + "/2024-05-06_07-08-09-2.png"));

    // The plain name belongs to first and -2 to the link, so this save has to end at -3. Had it
    // written through the link, victim.txt would hold "second".
    const QString second = SavedPictures::save(folder, "second", kWhen, &error);
    QVERIFY2(!second.isEmpty(), qPrintable(error));
    QCOMPARE(second, folder + "/2024-05-06_07-08-09-3.png");
    QCOMPARE(readFile(first), QByteArray("first"));
    QCOMPARE(readFile(second), QByteArray("second"));
    QCOMPARE(readFile(victim), QByteArray("precious"));

    // A folder that is a link (to another disk, say) is the user's choice and is followed.
    QVERIFY(QFile::link(folder, dir.path() + "/linked"));
    // By now the plain name, -2 and -3 are taken, so the file is -4; reading it by the real
    // folder's path shows that the link was followed.
    const QString third = SavedPictures::save(dir.path() + "/linked", "third", kWhen, &error);
    QVERIFY2(!third.isEmpty(), qPrintable(error));
    QCOMPARE(readFile(folder + "/2024-05-06_07-08-09-4.png"), QByteArray("third"));
}

// The blocked column is the path of a file put in the way, folder is where the save is sent, and
// %1 in why becomes the temporary folder's path.
void tst_SavedPictures::failuresSayWhyAndLeaveNothing_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("why");
    // Files where folders belong: unlike a folder without write permission,
    // these stop root too, who runs the tests in CI.
    QTest::newRow("a file instead of the folder") << "kestrelpix" << "kestrelpix" << "Not a directory";
    QTest::newRow("a file instead of a parent") << "Pictures" << "Pictures/Screenshots/kestrelpix"
                                                << "the folder %1/Pictures/Screenshots could not be made: Not a directory";
    QTest::newRow("no pictures folder") << QString() << QString() << "the system names no pictures folder";
}

void tst_SavedPictures::failuresSayWhyAndLeaveNothing()
{
    QFETCH(QString, blocked);
    QFETCH(QString, folder);
    QFETCH(QString, why);
    QTemporaryDir dir;
    if (!blocked.isEmpty())
        QVERIFY(writeFile(dir.path() + '/' + blocked, "in the way"));
    QString error;
    // An empty folder is passed on as it is; prefixing the temporary path would turn it into a
    // folder that exists.
    const QString path = SavedPictures::save(folder.isEmpty() ? QString() : dir.path() + '/' + folder, "png", kWhen, &error);
    QVERIFY(path.isEmpty());
    QCOMPARE(error, why.replace("%1", dir.path()));
    if (!blocked.isEmpty())
        QCOMPARE(readFile(dir.path() + '/' + blocked), QByteArray("in the way"));
    // Hidden entries are listed too, so a partly written file under a dot name, or a folder made
    // on the way, would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             blocked.isEmpty() ? QStringList() : QStringList{blocked});
}

void tst_SavedPictures::aFullDiskLeavesNoPart()
{
    QTemporaryDir dir;
    KESTRELPIX_ON_A_SMALL_DISK(dir.path(), "size=256k");

    QString error;
    // Five bytes fit, so the folder exists before the large save and only the bytes can fail
    // there.
    const QString small = SavedPictures::save(dir.path() + "/kestrelpix", "small", kWhen, &error);
    QVERIFY2(!small.isEmpty(), qPrintable(error));
    // 1 MiB is four times the 256 KiB given to the disk.
    QVERIFY(SavedPictures::save(dir.path() + "/kestrelpix", QByteArray(1024 * 1024, 'x'), kWhen, &error).isEmpty());
    QVERIFY2(error.contains("No space left"), qPrintable(error));
    QCOMPARE(QDir(dir.path() + "/kestrelpix").entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(small).fileName()});
    QCOMPARE(readFile(small), QByteArray("small"));
}

QTEST_MAIN(tst_SavedPictures)
#include "tst_savedpictures.moc"
