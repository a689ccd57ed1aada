/*
 * Checks how shots that could not be sent are kept on disk: their names, the folder they go to,
 * the cap on their number, and which are dropped when it is exceeded. The first tests call the
 * naming and sorting functions with plain values; the later ones make a DataHome, which points
 * XDG_DATA_HOME at a temporary folder, and then call keep(), list() and remove() on real files. A
 * DataHome must therefore exist before the first such call in a test. Several tests set
 * modification times by hand, because the order of writing, not the name, decides which shot goes
 * first.
 */
#include "upload/unsentshots.h"

#include "support/smalldisk.h"
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sets a file's modification time without following a link.
bool setWritten(const QString &path, qint64 secondsSinceEpoch)
{
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// An existing file is emptied first. Success means the file took the bytes; they are flushed when
// it closes on return.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A data folder of its own for one test, XDG_DATA_HOME pointing at it.
struct DataHome
{
    // The variable holds for the whole process and is not put back, so each test that touches the
    // disk makes its own DataHome. The member dir is already constructed when this body runs, and
    // its folder is deleted along with the struct.
    DataHome() { qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path())); }
    QString unsent() const { return dir.path() + "/kestrelpix/unsent"; }
    QTemporaryDir dir;
};

} // namespace

Q_DECLARE_METATYPE(QVector<UnsentShots::Entry>)

class tst_UnsentShots : public QObject
{
    Q_OBJECT
private slots:
    void fileNameCarriesTheTime_data();
    void fileNameCarriesTheTime();
    void onlyOwnNamesAreShots_data();
    void onlyOwnNamesAreShots();
    void dataFolderFollowsTheBaseDirectoryRules_data();
    void dataFolderFollowsTheBaseDirectoryRules();
    void surplusIsTheFirstWritten_data();
    void surplusIsTheFirstWritten();
    void keptInTheDataFolderAndBounded();
    void namesInTheFutureDoNotPushOutTheNewestShot();
    void plantedLinksAreNeverFollowed();
    void aLinkedOrForeignFolderIsRefused();
    void aFullDiskRemovesNothingAndLeavesNoPart();
    void listAndRemoveTouchOnlyShots();
};

// The second column counts shots within one second: 1 adds nothing to the name, 2 adds "-2".
void tst_UnsentShots::fileNameCarriesTheTime_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<int>("sameSecond");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    QTest::newRow("padded") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 1 << "png" << "2024-01-02_03-04-05.png";
    QTest::newRow("24-hour") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)) << 1 << "png"
                             << "1999-12-31_23-59-58.png";
    QTest::newRow("second in the same second") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 2 << "png"
                                               << "2024-01-02_03-04-05-2.png";
    QTest::newRow("jpeg") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 3 << "jpg" << "2024-01-02_03-04-05-3.jpg";
}

void tst_UnsentShots::fileNameCarriesTheTime()
{
    QFETCH(QDateTime, when);
    QFETCH(int, sameSecond);
    QFETCH(QString, extension);
    QFETCH(QString, name);
    QCOMPARE(UnsentShots::fileName(when, sameSecond, extension), name);
    // Each name that is made must also be recognised, or a kept shot would never be listed or
    // trimmed.
    QVERIFY(UnsentShots::isShotName(name));
}

// Whatever else lies in the folder is neither listed, nor sent, nor removed.
void tst_UnsentShots::onlyOwnNamesAreShots_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shot");
    QTest::newRow("plain") << "2024-01-02_03-04-05.png" << true;
    QTest::newRow("jpeg") << "2024-01-02_03-04-05.jpg" << true;
    QTest::newRow("with a count") << "2024-01-02_03-04-05-2.png" << true;
    QTest::newRow("with a long count") << "2024-01-02_03-04-05-12345.jpg" << true;
    QTest::newRow("dash without a count") << "2024-01-02_03-04-05-.png" << false;
    QTest::newRow("count not a number") << "2024-01-02_03-04-05-2a.png" << false;
    QTest::newRow("count without its dash") << "2024-01-02_03-04-052.png" << false;
    QTest::newRow("unpadded month") << "2024-1-02_03-04-05.png" << false;
    QTest::newRow("other separator") << "2024-01-02 03-04-05.png" << false;
    // These are Arabic-Indic digits spelling 2024. QChar::isDigit() and Unicode-aware patterns
    // take them for digits, so the check has to insist on 0 to 9.
    QTest::newRow("other digits") << QString::fromUtf8("\u0662\u0660\u0662\u0664-01-02_03-04-05.png") << false;
    QTest::newRow("something before") << "x2024-01-02_03-04-05.png" << false;
    QTest::newRow("something after") << "2024-01-02_03-04-05.png.part" << false;
    // In a regular expression "$" also matches ahead of a final line break, so the end of the name
    // has to be anchored more strictly.
    QTest::newRow("line break after") << "2024-01-02_03-04-05.png\n" << false;
    QTest::newRow("capital extension") << "2024-01-02_03-04-05.PNG" << false;
    QTest::newRow("longer extension") << "2024-01-02_03-04-05.jpeg" << false;
    QTest::newRow("no extension") << "2024-01-02_03-04-05" << false;
    QTest::newRow("extension only") << ".png" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_UnsentShots::onlyOwnNamesAreShots()
{
    QFETCH(QString, name);
    QFETCH(bool, shot);
    QCOMPARE(UnsentShots::isShotName(name), shot);
}

// Only an absolute XDG_DATA_HOME is used. An empty or relative one falls back to .local/share
// under the home folder, and a trailing slash is dropped so that paths built on it compare equal.
void tst_UnsentShots::dataFolderFollowsTheBaseDirectoryRules_data()
{
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << "/data/me" << "/data/me";
    QTest::newRow("unset") << "" << "/home/me/.local/share";
    QTest::newRow("relative is ignored") << "data" << "/home/me/.local/share";
    QTest::newRow("dot-relative is ignored") << "./share" << "/home/me/.local/share";
    QTest::newRow("trailing slash") << "/data/me/" << "/data/me";
}

void tst_UnsentShots::dataFolderFollowsTheBaseDirectoryRules()
{
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, folder);
    QCOMPARE(UnsentShots::dataFolder(xdgDataHome, "/home/me"), folder);
}

// An entry is a name and the time it was written. The surplus is what exceeds the cap, first
// written first: three entries with a cap of 2 give up the one written at 100.
void tst_UnsentShots::surplusIsTheFirstWritten_data()
{
    using Entries = QVector<UnsentShots::Entry>;
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QStringList>("surplus");
    const Entries three{{"2024-01-02_03-04-05.png", 300}, {"2023-12-31_23-00-00.png", 100},
                        {"2024-01-02_03-04-05-2.png", 400}};
    QTest::newRow("room left") << three << 4 << QStringList();
    QTest::newRow("exactly full") << three << 3 << QStringList();
    QTest::newRow("one too many: the first written goes") << three << 2 << QStringList{"2023-12-31_23-00-00.png"};
    // After the clock went back an hour, the newer shot has the earlier name.
    QTest::newRow("names earlier than their writing")
        << Entries{{"2024-10-27_02-30-00.png", 100}, {"2024-10-27_02-10-00.png", 200}} << 1
        << QStringList{"2024-10-27_02-30-00.png"};
    QTest::newRow("names in the future") << Entries{{"2099-01-01_00-00-00.png", 100}, {"2024-01-01_00-00-00.png", 200}}
                                         << 1 << QStringList{"2099-01-01_00-00-00.png"};
    // With equal times the count in the name decides, compared as a number: no count, then 2, then
    // 10. As text "-10" would sort ahead of "-2" and the wrong shot would stay.
    QTest::newRow("same instant, by count")
        << Entries{{"2024-01-02_03-04-05-10.png", 7}, {"2024-01-02_03-04-05-2.png", 7}, {"2024-01-02_03-04-05.png", 7}}
        << 1 << QStringList{"2024-01-02_03-04-05.png", "2024-01-02_03-04-05-2.png"};
    // With a cap of 0 each shot must go, yet the three other files are still left out, although
    // they were written earlier.
    QTest::newRow("other files are never named")
        << Entries{{"notes.txt", 1}, {"holiday.png", 2}, {"2024-01-02_03-04-05.png.part", 3},
                   {"2024-01-02_03-04-05.jpg", 4}}
        << 0 << QStringList{"2024-01-02_03-04-05.jpg"};
}

void tst_UnsentShots::surplusIsTheFirstWritten()
{
    QFETCH(QVector<UnsentShots::Entry>, entries);
    QFETCH(int, cap);
    QFETCH(QStringList, surplus);
    QCOMPARE(UnsentShots::surplus(entries, cap), surplus);
}

void tst_UnsentShots::keptInTheDataFolderAndBounded()
{
    DataHome data;
    const QString folder = data.unsent();
    QCOMPARE(UnsentShots::folder(), folder);

    // The odd pixel makes the picture more than one flat colour, so the comparison after reading
    // it back means something.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.setPixel(5, 7, qRgb(250, 10, 20));
    const QByteArray png = pngOf(image);
    const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));
    QStringList kept;
    // Going three past the cap forces three removals. Since i / 2 rounds down, shots 0 and 1 share
    // 07:08:09 and the second gets the "-2".
    for (int i = 0; i < UnsentShots::cap + 3; ++i) {
        QString error;
        // Two shots in each second.
        kept << UnsentShots::keep(png, "png", start.addSecs(i / 2), &error);
        QVERIFY2(!kept.last().isEmpty(), qPrintable(error));
    }
    QCOMPARE(kept.first(), folder + "/2024-05-06_07-08-09.png");
    QCOMPARE(kept.at(1), folder + "/2024-05-06_07-08-09-2.png");
    // A PNG may load in another pixel format, so it is converted back before comparing. The bytes
    // are then compared as well, since keep() must store them unchanged.
    QCOMPARE(QImage(kept.last()).convertToFormat(QImage::Format_RGB32), image);
    QFile last(kept.last());
    QVERIFY(last.open(QIODevice::ReadOnly));
    QCOMPARE(last.readAll(), png);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), UnsentShots::cap);
    // The three written first went.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!QFile::exists(kept.at(i)));
    QVERIFY(QFile::exists(kept.at(3)));
    // For the user's eyes only, folder and files.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
             QFileDevice::Permissions());
    QCOMPARE(QFileInfo(kept.last()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());

    QString error;
    // Empty data is refused, with a message, instead of leaving an empty file that would pass for
    // a shot.
    QVERIFY(UnsentShots::keep(QByteArray(), "png", start, &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

void tst_UnsentShots::namesInTheFutureDoNotPushOutTheNewestShot()
{
    DataHome data;
    QVERIFY(QDir().mkpath(data.unsent()));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A full folder whose names lie ahead of the clock (kept before the
    // clock went back), written long ago.
    for (int i = 0; i < UnsentShots::cap; ++i) {
        // The loop index serves as the seconds, so these times are valid only while the cap is at
        // most 60.
        const QString path = data.unsent() + '/' + UnsentShots::fileName(QDateTime(QDate(2099, 1, 1), QTime(0, 0, i)));
        QVERIFY(writeFile(path, "old"));
        // The files are dated an hour back and one second apart, which makes the one with i = 0
        // the first written.
        QVERIFY(setWritten(path, now - 3600 + i));
    }
    QString error;
    // Today's name sorts ahead of the 2099 names, so trimming by name would delete the shot that
    // was just kept.
    const QString kept = UnsentShots::keep("new", "png", QDateTime::currentDateTime(), &error);
    QVERIFY2(!kept.isEmpty(), qPrintable(error));
    QVERIFY(QFile::exists(kept));
    QCOMPARE(QDir(data.unsent()).entryList(QDir::Files).size(), UnsentShots::cap);
    // The one written first went, not the one with the earliest name.
    QVERIFY(!QFile::exists(data.unsent() + "/2099-01-01_00-00-00.png"));
    QVERIFY(QFile::exists(data.unsent() + "/2099-01-01_00-00-01.png"));
}

// The entries counted at the end are the shots' look-alike links, as many as the cap, the two
// links planted under the next names, and the new shot. The listing asks for QDir::System as well
// because a dangling link is left out otherwise.
void tst_UnsentShots::plantedLinksAreNeverFollowed()
{
    DataHome data;
    QTemporaryDir elsewhere;
    // The folder was there before, open to everyone, with links planted under
    // the names the next shots would get: one dangling, one to a file.
    QVERIFY(QDir().mkpath(data.unsent()));
    QVERIFY(QFile::setPermissions(data.unsent(), QFileDevice::Permissions(0x7777)));
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    const QString victim = elsewhere.path() + "/victim.txt";
    QVERIFY(writeFile(victim, "precious"));
    // Opening this name for writing in the ordinary way would follow the link and create
    // stolen.png, so a new file must be created exclusively.
    QVERIFY(QFile::link(elsewhere.path() + "/stolen.png", data.unsent() + '/' + UnsentShots::fileName(when)));
    QVERIFY(QFile::link(victim, data.unsent() + '/' + UnsentShots::fileName(when, 2)));
    // Links with the names of shots written long ago, which a trim would pick.
    for (int i = 0; i < UnsentShots::cap; ++i)
        QVERIFY(QFile::link(victim, data.unsent() + '/' + UnsentShots::fileName(when.addDays(-1).addSecs(i))));

    QString error;
    const QString kept = UnsentShots::keep("shot", "png", when, &error);
    QVERIFY2(!kept.isEmpty(), qPrintable(error));
    // The first two names are taken by links, so keep() moves on to the count 3 instead of
    // replacing them.
    QCOMPARE(kept, data.unsent() + '/' + UnsentShots::fileName(when, 3));
    QVERIFY(!QFileInfo(kept).isSymLink());
    QVERIFY(!QFileInfo::exists(elsewhere.path() + "/stolen.png"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
    // Foreign entries are left where they are; the folder is tightened.
    QCOMPARE(QDir(data.unsent()).entryList(QDir::System | QDir::Files).size(), UnsentShots::cap + 3);
    QCOMPARE(QFileInfo(data.unsent()).permissions() & (QFile::WriteOther | QFile::ReadOther | QFile::ExeOther),
             QFileDevice::Permissions());
    // The planted links have proper shot names, yet list() leaves them out: a shot must be a
    // regular file as well as carry the right name.
    QCOMPARE(UnsentShots::list(), QStringList{kept});
}

void tst_UnsentShots::aLinkedOrForeignFolderIsRefused()
{
    DataHome data;
    QTemporaryDir target;
    // This mode is wider than the one keep() gives its own folder, so a change of mode made
    // through the link would show at the end.
    QVERIFY(QFile::setPermissions(target.path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QDir().mkpath(data.dir.path() + "/kestrelpix"));
    QVERIFY(QFile::link(target.path(), data.unsent()));
    QString error;
    QVERIFY(UnsentShots::keep("shot", "png", QDateTime::currentDateTime(), &error).isEmpty());
    QVERIFY2(error.contains("not a real folder"), qPrintable(error));
    QVERIFY(QDir(target.path()).entryList(QDir::Files).isEmpty());
    // The link's target keeps its mode.
    QCOMPARE(QFileInfo(target.path()).permissions(), QFileDevice::Permissions(0x7755));

    // Root is not stopped by permission bits, so the refusal here has to come from comparing the
    // folder's owner with the caller.
    if (::geteuid() == 0) {
        // A folder of someone else's is refused as well (only root can make one).
        QVERIFY(QFile::remove(data.unsent()));
        QVERIFY(QDir().mkpath(data.unsent()));
        QVERIFY(::chown(QFile::encodeName(data.unsent()).constData(), 4242, 4242) == 0);
        QVERIFY(UnsentShots::keep("shot", "png", QDateTime::currentDateTime(), &error).isEmpty());
        QVERIFY2(error.contains("someone else"), qPrintable(error));
    }
}

void tst_UnsentShots::aFullDiskRemovesNothingAndLeavesNoPart()
{
    DataHome data;
    // The whole data folder is to live on 512 KiB, so the small shots fit and the 1 MiB one
    // further down cannot. This has to come before the first keep().
    KESTRELPIX_ON_A_SMALL_DISK(data.dir.path(), "size=512k,mode=0700");

    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    QStringList kept;
    QString error;
    // The folder at its cap, in a few blocks.
    for (int i = 0; i < UnsentShots::cap; ++i) {
        kept << UnsentShots::keep("small", "png", when.addSecs(i), &error);
        QVERIFY2(!kept.last().isEmpty(), qPrintable(error));
    }
    // A shot that cannot fit.
    const QByteArray large(1024 * 1024, 'x');
    // The folder is at its cap, so one more shot would push out the oldest. The new file must be
    // written in full before anything is trimmed, or a failed write would cost an older shot.
    QVERIFY(UnsentShots::keep(large, "png", when.addSecs(100), &error).isEmpty());
    QVERIFY2(error.contains("No space left"), qPrintable(error));
    // Nothing older went for it, and nothing of it is left.
    for (const QString &path : qAsConst(kept))
        QVERIFY2(QFile::exists(path), qPrintable(path));
    // Hidden files are counted too, so a half-written file under a name with a leading dot would
    // be noticed.
    QCOMPARE(QDir(data.unsent()).entryList(QDir::Files | QDir::Hidden).size(), UnsentShots::cap);
}

void tst_UnsentShots::listAndRemoveTouchOnlyShots()
{
    DataHome data;
    // Nothing has been kept yet and the folder does not exist; that is an empty list, not an
    // error.
    QVERIFY(UnsentShots::list().isEmpty());
    QString error;
    const QString first = UnsentShots::keep("one", "png", QDateTime(QDate(2030, 1, 1), QTime(0, 0)), &error);
    // The first shot is dated to 1000 seconds after the epoch, so it counts as written first
    // although its name says 2030 and the second one's says 2020. The list below must follow the
    // writing.
    QVERIFY(setWritten(first, 1000));
    const QString second = UnsentShots::keep("two", "jpg", QDateTime(QDate(2020, 1, 1), QTime(0, 0)), &error);
    QVERIFY(writeFile(data.unsent() + "/notes.txt", "mine"));
    QCOMPARE(UnsentShots::list(), (QStringList{first, second}));

    // The file lies in the right folder, but its name is not a shot's, so remove() must refuse and
    // leave it there. The next call has a proper name in the wrong folder.
    QVERIFY(!UnsentShots::remove(data.unsent() + "/notes.txt", &error));
    QVERIFY(!UnsentShots::remove(data.dir.path() + "/2024-01-01_00-00-00.png", &error));
    QVERIFY(QFile::exists(data.unsent() + "/notes.txt"));
    QVERIFY2(UnsentShots::remove(first, &error), qPrintable(error));
    QCOMPARE(UnsentShots::list(), QStringList{second});
}

QTEST_MAIN(tst_UnsentShots)
#include "tst_unsentshots.moc"
