// The session's photographer on the real X server, against a known picture
// and against the toolkit's own screen grab. CTest runs it three times: on the
// test desktop, on a server without shared memory, and with the toolkit
// scaling the screen by 2.
#include "capture/screenphotographer_p.h"
#include "support/screenpicture.h"

#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

// Shows an image over the whole primary screen, one image pixel per device pixel.
class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QImage &image)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , image(image)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image); }

private:
    QImage image;
};

struct Answer
{
    QPixmap photograph;
    QStringList failures;
};

Answer take(ScreenPhotographer *photographer)
{
    Answer answer;
    int answers = 0;
    QObject::connect(photographer, &ScreenPhotographer::photographed, [&](const QPixmap &p) {
        answer.photograph = p;
        ++answers;
    });
    QObject::connect(photographer, &ScreenPhotographer::failed, [&](const QString &reason) {
        answer.failures << reason;
        ++answers;
    });
    photographer->photograph(QGuiApplication::primaryScreen());
    if (!QTest::qWaitFor([&] { return answers > 0; }, 5000))
        answer.failures << QStringLiteral("no answer");
    QTest::qWait(20);
    if (answers > 1)
        answer.failures << QStringLiteral("answered %1 times").arg(answers);
    return answer;
}

struct Mapping
{
    quintptr begin;
    quintptr end;
    QByteArray segment;
};

// The System V shared memory of this process, as the kernel lists its mappings.
QVector<Mapping> sharedMappings()
{
    QVector<Mapping> mappings;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return mappings;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || !fields[5].startsWith("/SYSV"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        mappings.append({quintptr(range.value(0).toULongLong(nullptr, 16)),
                         quintptr(range.value(1).toULongLong(nullptr, 16)), fields[4]});
    }
    return mappings;
}

// How many segments are attached: one segment may be listed in several pieces.
int attachedSegments()
{
    QSet<QByteArray> ids;
    for (const Mapping &m : sharedMappings())
        ids.insert(m.segment);
    return ids.size();
}

bool inSharedSegment(const void *address)
{
    for (const Mapping &m : sharedMappings()) {
        if (quintptr(address) >= m.begin && quintptr(address) < m.end)
            return true;
    }
    return false;
}

// Byte for byte, the unused fourth byte of each pixel included.
bool sameBytes(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        if (memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    }
    return true;
}

} // namespace

class tst_ScreenPhotographer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameAsTheToolkit_data();
    void sameAsTheToolkit();
    void sharedMemoryOnlyWhereTheServerHasIt();
    void segmentGoesWithThePhotograph();
    void segmentGoesWhenAWorkerDropsTheLastCopy();

private:
    QImage pattern;
    PictureWindow *window = nullptr;
    bool serverHasShm = true;
};

void tst_ScreenPhotographer::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    // The runner knows which server it started.
    serverHasShm = qgetenv("KESTRELPIX_TEST_SERVER_SHM") != "no";
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize device = screen->geometry().size() * screen->devicePixelRatio();
    pattern = ScreenPicture::pattern(device);
    QImage shown = pattern;
    shown.setDevicePixelRatio(screen->devicePixelRatio());
    window = new PictureWindow(shown);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(QTest::qWaitFor([&] {
        return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) == pattern;
    }, 5000));
}

void tst_ScreenPhotographer::cleanupTestCase()
{
    delete window;
}

void tst_ScreenPhotographer::sameAsTheToolkit_data()
{
    QTest::addColumn<bool>("prepared");
    // Asked at once, as a test may; and after the idle time the overlay gives it.
    QTest::newRow("asked at once") << false;
    QTest::newRow("asked after idle time") << true;
    QTest::newRow("asked after idle time, again") << true;
}

void tst_ScreenPhotographer::sameAsTheToolkit()
{
    QFETCH(bool, prepared);
    std::unique_ptr<ScreenPhotographer> photographer(ScreenPhotographer::create(nullptr));
    if (prepared)
        QTest::qWait(100);
    const Answer ours = take(photographer.get());
    ToolkitPhotographer toolkit(nullptr);
    const Answer theirs = take(&toolkit);
    QCOMPARE(ours.failures, QStringList());
    QCOMPARE(theirs.failures, QStringList());

    QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(ours.photograph.devicePixelRatio(), screen->devicePixelRatio());
    QCOMPARE(ours.photograph.devicePixelRatio(), theirs.photograph.devicePixelRatio());
    QCOMPARE(ours.photograph.size(), pattern.size());
    QCOMPARE(ours.photograph.hasAlphaChannel(), theirs.photograph.hasAlphaChannel());
    const QImage image = ours.photograph.toImage();
    QVERIFY(sameBytes(image, theirs.photograph.toImage()));
    QVERIFY(image.convertToFormat(QImage::Format_RGB32) == pattern);
}

void tst_ScreenPhotographer::sharedMemoryOnlyWhereTheServerHasIt()
{
    std::unique_ptr<ScreenPhotographer> photographer(ScreenPhotographer::create(nullptr));
    QVERIFY(qobject_cast<SharedMemoryPhotographer *>(photographer.get()));
    QCOMPARE(SharedMemoryPhotographer::serverShares(), serverHasShm);
    const Answer ours = take(photographer.get());
    QCOMPARE(ours.failures, QStringList());
    // Shown without a copy out of the segment the server wrote into.
    const QImage image = ours.photograph.toImage();
    QCOMPARE(inSharedSegment(image.constBits()), serverHasShm);
}

void tst_ScreenPhotographer::segmentGoesWithThePhotograph()
{
    if (!serverHasShm)
        QSKIP("no segments without shared memory");
    QThreadPool::globalInstance()->waitForDone();
    const int before = attachedSegments();
    auto *photographer = ScreenPhotographer::create(nullptr);
    Answer ours = take(photographer);
    QCOMPARE(ours.failures, QStringList());
    QCOMPARE(attachedSegments(), before + 1);
    delete photographer;
    QCOMPARE(attachedSegments(), before + 1); // the photograph holds it
    QPixmap copy = ours.photograph;
    ours.photograph = QPixmap();
    QCOMPARE(attachedSegments(), before + 1);
    copy = QPixmap();
    // The pages are unmapped on a worker thread.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(attachedSegments(), before);
}

// An encoder's copy of the photograph may be the last one, dropped on its
// worker thread; the segment then goes on the GUI thread, which speaks to the
// X server, as soon as the event loop runs.
void tst_ScreenPhotographer::segmentGoesWhenAWorkerDropsTheLastCopy()
{
    if (!serverHasShm)
        QSKIP("no segments without shared memory");
    QThreadPool::globalInstance()->waitForDone();
    const int before = attachedSegments();
    std::unique_ptr<ScreenPhotographer> photographer(ScreenPhotographer::create(nullptr));
    Answer ours = take(photographer.get());
    QCOMPARE(ours.failures, QStringList());
    photographer.reset();
    QImage image = ours.photograph.toImage();
    ours.photograph = QPixmap();
    QCOMPARE(attachedSegments(), before + 1);
    QThread *gui = QThread::currentThread();
    bool droppedElsewhere = false;
    std::thread worker([held = std::move(image), gui, &droppedElsewhere]() mutable {
        droppedElsewhere = QThread::currentThread() != gui && !held.isNull();
        held = QImage();
    });
    worker.join();
    QVERIFY(droppedElsewhere);
    QTRY_COMPARE(attachedSegments(), before);
}

QTEST_MAIN(tst_ScreenPhotographer)
#include "tst_screenphotographer.moc"
