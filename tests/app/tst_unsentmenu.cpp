/*
 * Checks the menu that offers kept screenshots for sending again: its labels, its order, its
 * thumbnails and the signals its entries send. KeptShots points the data folder at a temporary one
 * and fills it with small images of chosen ages, and an UnsentMenu made after that lists them.
 * Changes to the folder and finished thumbnails reach the menu only later, so the tests wait for
 * them with the QTRY macros, which let the event loop run.
 */
#include "app/unsentmenu.h"
#include "upload/unsentshots.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A data folder of its own for one test, with shots written as the uploads
// keep them; `age` is how many seconds before now each was written.
struct KeptShots
{
    // Has to run before anything asks for the data folder, so each test makes its KeptShots ahead
    // of its UnsentMenu.
    KeptShots() { qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path())); }

    QString keep(const QImage &image, const char *format, int age)
    {
        const QDateTime when = QDateTime::currentDateTime().addSecs(-age);
        QString error;
        const QString extension = QString::fromLatin1(format) == "PNG" ? "png" : "jpg";
        const QString path = UnsentShots::keep(encoded(image, format), extension, when, &error);
        // Access and modification time are both set to `when`, in whole seconds. Otherwise shots
        // written within the same moment would all carry the present time, whatever their `age`.
        const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        // The path is tested first, so utimensat is not called for a shot that was not kept.
        if (path.isEmpty() || ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
            qWarning() << "not kept:" << error;
        return path;
    }

    QTemporaryDir dir;
};

// The entries for kept shots: what stands before the separator.
QList<QAction *> shotEntries(const QMenu *menu)
{
    QList<QAction *> entries;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            break;
        entries.append(action);
    }
    return entries;
}

// Compares the whole text and gives nullptr when no entry has it, so the result can serve as a
// check that the entry is there.
QAction *entryNamed(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class tst_UnsentMenu : public QObject
{
    Q_OBJECT
private slots:
    void entryLabelGivesTimeAndSize_data();
    void entryLabelGivesTimeAndSize();
    void listsShotsNewestFirstAndFollowsTheFolder();
    void thumbnailsAreSmallAndShowTheShot();
    void entriesAskForTheirShotToBeSentAgain();
};

void tst_UnsentMenu::entryLabelGivesTimeAndSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("label");
    const QString at = "2026-03-04 05:06:07, ";
    // The units are steps of 1000, not 1024: 48213 bytes give 48.2 kB, where 1024 would give 47.1,
    // and 3456789 give 3.5 MB rather than 3.3. Below 1000 the bytes are written out.
    QTest::newRow("bytes") << qint64(999) << at + "999 bytes";
    QTest::newRow("kilobytes") << qint64(48213) << at + "48.2 kB";
    QTest::newRow("megabytes") << qint64(3456789) << at + "3.5 MB";
}

void tst_UnsentMenu::entryLabelGivesTimeAndSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, label);
    // The C locale fixes the decimal point, whatever the language of the machine.
    QCOMPARE(UnsentMenu::entryLabel(QDateTime({2026, 3, 4}, {5, 6, 7}), bytes, QLocale::c()), label);
}

void tst_UnsentMenu::listsShotsNewestFirstAndFollowsTheFolder()
{
    KeptShots kept;
    UnsentMenu empty(nullptr);
    // No folder yet: nothing to offer, and no submenu in the way.
    QVERIFY(!empty.menu()->menuAction()->isVisible());

    // Kept in another order than their ages of 300, 10 and 100 seconds, so a list in order of
    // writing would not pass.
    const QString oldest = kept.keep(filled({40, 30}, Qt::red), "PNG", 300);
    const QString newest = kept.keep(filled({40, 30}, Qt::blue), "JPEG", 10);
    const QString middle = kept.keep(filled({40, 30}, Qt::green), "PNG", 100);
    // Not a shot, whatever is in it.
    QFile foreign(UnsentShots::folder() + "/notes.png.txt");
    // The folder exists by now because the shots above were kept in it. The name contains .png but
    // does not end in it, and the contents are a real image.
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write(encoded(filled({4, 4}, Qt::black), "PNG"));
    foreign.close();

    UnsentMenu unsent(nullptr);
    QCOMPARE(unsent.shots(), (QStringList{newest, middle, oldest}));
    QVERIFY(unsent.menu()->menuAction()->isVisible());
    const QList<QAction *> entries = shotEntries(unsent.menu());
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.first()->text(),
             UnsentMenu::entryLabel(QFileInfo(newest).lastModified(), QFileInfo(newest).size(), QLocale()));
    QVERIFY(entryNamed(unsent.menu(), "Send all again"));
    QVERIFY(entryNamed(unsent.menu(), "Open folder"));

    // Removed by hand: gone from the menu without being asked.
    QVERIFY(QFile::remove(middle));
    // The change is noticed only while the event loop runs, so the list is polled. Once it is
    // right, the entries have to match it without more waiting.
    QTRY_COMPARE(unsent.shots(), (QStringList{newest, oldest}));
    QCOMPARE(shotEntries(unsent.menu()).size(), 2);
    // And a shot kept meanwhile appears at the top.
    const QString latest = kept.keep(filled({40, 30}, Qt::yellow), "PNG", 0);
    QTRY_COMPARE(unsent.shots(), (QStringList{latest, newest, oldest}));

    for (const QString &path : {latest, newest, oldest})
        QVERIFY(QFile::remove(path));
    QTRY_VERIFY(!unsent.menu()->menuAction()->isVisible());
    QVERIFY(shotEntries(unsent.menu()).isEmpty());
}

void tst_UnsentMenu::thumbnailsAreSmallAndShowTheShot()
{
    KeptShots kept;
    // A wide full-size shot and one already smaller than a thumbnail.
    kept.keep(filled({1600, 400}, QColor(200, 30, 40)), "PNG", 20);
    kept.keep(filled({20, 30}, QColor(10, 160, 60)), "PNG", 10);
    UnsentMenu unsent(nullptr);
    const QList<QAction *> entries = shotEntries(unsent.menu());
    QCOMPARE(entries.size(), 2);
    // The icons may arrive after the menu is built, so both are awaited before their pixels are
    // read.
    QTRY_VERIFY(!entries[0]->icon().isNull() && !entries[1]->icon().isNull());

    // The newer shot comes first, so this is the one of 20 by 30. QIcon does not enlarge a pixmap,
    // so asking for 256 gives the thumbnail at its own size.
    const QImage small = entries[0]->icon().pixmap(QSize(256, 256)).toImage();
    QCOMPARE(small.size(), QSize(20, 30));
    QCOMPARE(small.pixelColor(10, 15), QColor(10, 160, 60));
    const QImage wide = entries[1]->icon().pixmap(QSize(256, 256)).toImage();
    // 1600 by 400 is four to one: the longer side shrinks to thumbnailEdge and the height to a
    // quarter of that.
    QCOMPARE(wide.size(), QSize(UnsentMenu::thumbnailEdge, UnsentMenu::thumbnailEdge / 4));
    QCOMPARE(wide.pixelColor(wide.width() / 2, wide.height() / 2), QColor(200, 30, 40));

    // Listed again, the entries get the thumbnails decoded before at once.
    unsent.refresh();
    // The event loop does not run between the refresh and this check, so an icon that came later
    // would be missing here.
    for (QAction *entry : shotEntries(unsent.menu()))
        QVERIFY(!entry->icon().isNull());
}

void tst_UnsentMenu::entriesAskForTheirShotToBeSentAgain()
{
    KeptShots kept;
    const QString first = kept.keep(filled({10, 10}, Qt::red), "PNG", 60);
    const QString second = kept.keep(filled({10, 10}, Qt::blue), "JPEG", 30);
    UnsentMenu unsent(nullptr);
    QSignalSpy asked(&unsent, &UnsentMenu::sendAgain);

    shotEntries(unsent.menu()).last()->trigger();
    QCOMPARE(asked.size(), 1);
    // Newest stands on top, so the last entry is the oldest shot. takeFirst also empties the spy,
    // so the count below starts from zero.
    QCOMPARE(asked.takeFirst().value(0).toString(), first);

    // All of them, in the order they were taken.
    entryNamed(unsent.menu(), "Send all again")->trigger();
    QCOMPARE(asked.size(), 2);
    // Oldest first, the reverse of the order in the menu.
    QCOMPARE(asked.at(0).value(0).toString(), first);
    QCOMPARE(asked.at(1).value(0).toString(), second);
}

QTEST_MAIN(tst_UnsentMenu)
#include "tst_unsentmenu.moc"
