// A capture of every screen on a desk of three monitors of different sizes
// and tops, the primary in the middle, not at the origin (see CMakeLists.txt;
// once more with one screen at scale 2). Input comes from xdotool in the X
// server's own pixels; what the capture delivers is checked against the X
// server's root window as ImageMagick's import reads it.
#include "capture/deskimage.h"
#include "grabberprobe.h"
#include "support/desktop.h"
#include "support/screenpicture.h"

#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include <memory>

class tst_CaptureDesk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyScreenIsCovered();
    void regionOnOneScreenIsThatScreensPixels_data();
    void regionOnOneScreenIsThatScreensPixels();
    void regionAcrossScreens_data();
    void regionAcrossScreens();
    void markAcrossScreensIsBurntInAtTheDeliveredPixels();
    void screenResizedEndsTheCaptureAsACancel();
    void windowOnAnyScreenIsTakenWithSpace_data();
    void windowOnAnyScreenIsTakenWithSpace();

private:
    class Picture : public QWidget
    {
    public:
        Picture(QScreen *screen, const QImage &image)
            : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
            , image(image)
        {
            setAttribute(Qt::WA_OpaquePaintEvent);
            this->image.setDevicePixelRatio(screen->devicePixelRatio());
            setGeometry(screen->geometry());
        }

    protected:
        void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image); }

    private:
        QImage image;
    };

    // The X server's pixel under a desk point.
    QPoint serverPixel(const QPoint &desk) const;
    // What the X server shows under a desk region, read at `scale`: each
    // screen's part at its pixels, enlarged by repeating them, black where
    // no screen is.
    QImage expected(const QImage &root, const QRect &region, int scale) const;
    bool drag(const QPoint &from, const QPoint &to) const;

    QList<QScreen *> screens; // the primary first
    QPoint deskOrigin;
    QList<QImage> patterns;
    QList<Picture *> pictures;
    QString modeToRestore;
};

static QImage rootWindow()
{
    const Desktop::ProcessResult r = Desktop::run("import", {"-window", "root", "png:-"});
    return QImage::fromData(r.out, "PNG").convertToFormat(QImage::Format_RGB32);
}

// Qt keeps each screen's origin as the X server has it and scales only its size.
static QRect devicePixelsOf(QScreen *screen)
{
    const QRect g = screen->geometry();
    return QRect(g.topLeft(), g.size() * screen->devicePixelRatio());
}

QPoint tst_CaptureDesk::serverPixel(const QPoint &desk) const
{
    const QPoint global = desk + deskOrigin;
    for (QScreen *screen : screens) {
        if (screen->geometry().contains(global))
            return screen->geometry().topLeft() + (global - screen->geometry().topLeft()) * screen->devicePixelRatio();
    }
    return global;
}

QImage tst_CaptureDesk::expected(const QImage &root, const QRect &region, int scale) const
{
    QImage image(region.size() * scale, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QScreen *screen : screens) {
        const QRect area = screen->geometry().translated(-deskOrigin);
        const QRect part = area & region;
        if (part.isEmpty())
            continue;
        const int ratio = int(screen->devicePixelRatio());
        const QRect pixels(devicePixelsOf(screen).topLeft() + (part.topLeft() - area.topLeft()) * ratio, part.size() * ratio);
        const QImage shown = root.copy(pixels).scaled(part.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.drawImage((part.topLeft() - region.topLeft()) * scale, shown);
    }
    return image;
}

bool tst_CaptureDesk::drag(const QPoint &from, const QPoint &to) const
{
    const auto move = [this](const QPoint &desk) {
        const QPoint p = serverPixel(desk);
        return Desktop::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    };
    return move(from) && Desktop::xdotool({"mousedown", "1"}) && move((from + to) / 2) && move(to)
           && Desktop::xdotool({"mouseup", "1"});
}

void tst_CaptureDesk::initTestCase()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    QVERIFY(primary);
    screens << primary;
    QRect desk = primary->geometry();
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens << screen;
        desk |= screen->geometry();
    }
    if (screens.size() < 3)
        QSKIP("needs the three monitors of desktop-session --three-screens");
    QVERIFY(primary->geometry().topLeft() != desk.topLeft());
    deskOrigin = desk.topLeft();
    for (int i = 0; i < screens.size(); ++i) {
        QImage pattern = ScreenPicture::pattern(devicePixelsOf(screens[i]).size());
        if (i == 1)
            pattern.invertPixels();
        else if (i == 2)
            pattern = pattern.rgbSwapped();
        patterns << pattern;
    }
}

void tst_CaptureDesk::init()
{
    for (int i = 0; i < screens.size(); ++i)
        pictures << new Picture(screens[i], patterns[i]);
    for (Picture *p : qAsConst(pictures)) {
        p->show();
        QVERIFY(QTest::qWaitForWindowExposed(p));
    }
    for (int i = 0; i < screens.size(); ++i)
        QTRY_VERIFY_WITH_TIMEOUT(rootWindow().copy(devicePixelsOf(screens[i])) == patterns[i], 10000);
    const QPoint middle = devicePixelsOf(screens.first()).center();
    QVERIFY(Desktop::xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y())}));
}

void tst_CaptureDesk::cleanup()
{
    qDeleteAll(pictures);
    pictures.clear();
    if (!modeToRestore.isEmpty()) {
        QCOMPARE(Desktop::run("xrandr", {"--output", "DUMMY2", "--mode", modeToRestore}).exitCode, 0);
        modeToRestore.clear();
    }
}

// One overlay on each screen, each showing that screen's own photograph; the
// region is the desk's, the grabber's own window over the primary.
void tst_CaptureDesk::everyScreenIsCovered()
{
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(), nullptr, RegionGrabber::EveryScreen));
    QVERIFY(opened(*grabber));
    QCOMPARE(grabber->geometry(), screens.first()->geometry());
    for (QScreen *screen : qAsConst(screens)) {
        bool covered = false;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->geometry() == screen->geometry() && !dynamic_cast<Picture *>(w))
                covered = true;
        }
        QVERIFY2(covered, qPrintable(screen->name()));
    }
    // Overlays and not pictures: a drag on another screen draws, dimming it.
    const QRect area = screens[1]->geometry().translated(-deskOrigin);
    QVERIFY(drag(area.topLeft() + QPoint(50, 50), area.topLeft() + QPoint(150, 120)));
    QTRY_COMPARE(GrabberProbe::region(*grabber), QRect(area.topLeft() + QPoint(50, 50), area.topLeft() + QPoint(150, 120)));
    const QRect screenPixels = devicePixelsOf(screens[1]);
    QTRY_VERIFY_WITH_TIMEOUT(rootWindow().pixel(screenPixels.bottomRight() - QPoint(5, 5))
                                 != patterns[1].pixel(patterns[1].rect().bottomRight() - QPoint(5, 5)),
                             10000);
}

void tst_CaptureDesk::regionOnOneScreenIsThatScreensPixels_data()
{
    QTest::addColumn<int>("screen");
    QTest::newRow("the primary") << 0;
    QTest::newRow("the second") << 1;
    QTest::newRow("the third") << 2;
}

void tst_CaptureDesk::regionOnOneScreenIsThatScreensPixels()
{
    QFETCH(int, screen);
    const QImage before = rootWindow();
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(), nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));

    const QRect area = screens[screen]->geometry().translated(-deskOrigin);
    const QRect region(area.topLeft() + QPoint(30, 40), area.topLeft() + QPoint(330, 240));
    QVERIFY(drag(region.topLeft(), region.bottomRight()));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), region);
    const int ratio = int(screens[screen]->devicePixelRatio());
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), region.size() * ratio);
    QVERIFY(delivered == expected(before, region, ratio));
}

void tst_CaptureDesk::regionAcrossScreens_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QPoint>("from"); // in the first screen
    QTest::addColumn<QPoint>("to");   // in the second
    QTest::addColumn<bool>("blackCorner");
    // The primary's left neighbour is taller and starts higher: a region
    // reaching above the primary holds a corner on no screen.
    QTest::newRow("left neighbour into the primary") << 2 << 0 << QPoint(-260, 300) << QPoint(300, 400) << false;
    QTest::newRow("reaching above the primary") << 2 << 0 << QPoint(-200, 100) << QPoint(150, 100) << true;
    QTest::newRow("primary into its right neighbour") << 0 << 1 << QPoint(-300, 50) << QPoint(200, 450) << false;
}

// Delivered at the largest scale among the screens it touches, each part as
// the X server shows it there, and black where no screen is.
void tst_CaptureDesk::regionAcrossScreens()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(bool, blackCorner);
    const QImage before = rootWindow();
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(), nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));

    // `from` counts from the first screen's top-right corner, `to` from the second's top-left.
    const QRect a = screens[first]->geometry().translated(-deskOrigin);
    const QRect b = screens[second]->geometry().translated(-deskOrigin);
    const QPoint start = QPoint(a.right() + 1, a.top()) + from;
    const QPoint end = b.topLeft() + to;
    QVERIFY(a.contains(start) && b.contains(end));
    const QRect region = QRect(start, end).normalized();
    QVERIFY(drag(start, end));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));

    const int scale = int(qMax(screens[first]->devicePixelRatio(), screens[second]->devicePixelRatio()));
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), region.size() * scale);
    QCOMPARE(recorder.pixmaps.first().devicePixelRatio(), qreal(scale));
    const QImage wanted = expected(before, region, scale);
    QVERIFY(delivered == wanted);
    QCOMPARE(delivered.pixel(delivered.width() - 1, 0) == qRgb(0, 0, 0), blackCorner);
}

void tst_CaptureDesk::markAcrossScreensIsBurntInAtTheDeliveredPixels()
{
    const QImage before = rootWindow();
    const QRect a = screens[2]->geometry().translated(-deskOrigin);
    const QRect region(QPoint(a.right() - 200, 300), QPoint(a.right() + 200, 500));
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(region, nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    QCOMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(Desktop::xdotool({"key", "r"}));
    QTRY_COMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Rectangle);
    const QRect box(QPoint(a.right() - 100, 350), QPoint(a.right() + 100, 450));
    QVERIFY(drag(box.topLeft(), box.bottomRight()));
    const Mark outline{Mark::Rectangle, box, Marks::colors().front(), 3};
    QTRY_VERIFY(GrabberProbe::marks(*grabber) == QVector<Mark>{outline});
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));

    QImage plain = expected(before, region, 1);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(delivered == Marks::burnIn(plain, plain.rect(), {Marks::moved(outline, -region.topLeft())})
                             .convertToFormat(QImage::Format_RGB32));
    // The outline on both sides of the screens' edge, the pixels beside it as shown.
    const QPoint o = region.topLeft();
    for (const QPoint &p : {box.topLeft(), QPoint(a.right(), box.top()), QPoint(a.right() + 1, box.bottom())})
        QCOMPARE(delivered.pixel(p - o), Marks::colors().front().rgb());
    QCOMPARE(delivered.pixel(QPoint(a.right() + 1, box.top() + 10) - o), plain.pixel(QPoint(a.right() + 1, box.top() + 10) - o));
}

void tst_CaptureDesk::screenResizedEndsTheCaptureAsACancel()
{
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(10, 10, 50, 50), nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    // With QT_SCREEN_SCALE_FACTORS set, Qt 5.15 signals a screen's new
    // size only at the change after it.
    modeToRestore = "2560x1440";
    QScreen *left = screens[2];
    QCOMPARE(Desktop::run("xrandr", {"--output", "DUMMY2", "--mode", "1920x1080"}).exitCode, 0);
    QTRY_COMPARE(left->geometry().size(), QSize(1920, 1080));
    // Ended by the change itself, or, where the toolkit told nobody of it,
    // at the latest by the Return that would deliver a picture of what is
    // no longer there.
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QVERIFY(recorder.pixmaps.first().isNull());
}

void tst_CaptureDesk::windowOnAnyScreenIsTakenWithSpace_data()
{
    QTest::addColumn<int>("screen");
    QTest::newRow("the primary") << 0;
    QTest::newRow("the second") << 1;
    QTest::newRow("the third") << 2;
}

// Another program's window on one of the screens (placed in the X server's
// pixels, on whole logical ones where the screen is scaled): the outline and
// Space take exactly the server's pixels under it, as xwininfo tells them.
void tst_CaptureDesk::windowOnAnyScreenIsTakenWithSpace()
{
    QFETCH(int, screen);
    const QRect pixels = devicePixelsOf(screens[screen]);
    const QPoint at = pixels.topLeft() + QPoint(60, 80);
    QProcess peer;
    peer.start("xmessage", {"-title", "kp-desk-window", "-geometry",
                            QString("200x100+%1+%2").arg(at.x()).arg(at.y()), "window"});
    QVERIFY(peer.waitForStarted());
    const auto stop = qScopeGuard([&] {
        peer.kill();
        peer.waitForFinished();
    });
    const QString id = QString::fromLocal8Bit(
        Desktop::run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^kp-desk-window$"}).out).section('\n', 0, 0);
    QVERIFY(!id.isEmpty());
    const QString info = QString::fromLocal8Bit(Desktop::run("xwininfo", {"-id", id.trimmed()}).out);
    const auto number = [&](const char *label) {
        return QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(label)).match(info).captured(1).toInt();
    };
    const int border = number("Border width");
    const QRect frame(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width") + 2 * border,
                      number("Height") + 2 * border);
    QCOMPARE(frame.topLeft(), at);

    // Once it has drawn itself: two pictures of it alike.
    QImage before = rootWindow();
    QTRY_VERIFY([&] {
        const QImage now = rootWindow();
        const bool settled = now.copy(frame) == before.copy(frame);
        before = now;
        return settled;
    }());
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(), nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    const QPoint over = frame.center();
    // A step beside it first: the toolkit drops a move to where it last saw the pointer.
    QVERIFY(Desktop::xdotool({"mousemove", QString::number(over.x() + 3), QString::number(over.y())}));
    QVERIFY(Desktop::xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    QTRY_VERIFY(!GrabberProbe::scene(*grabber).window.isNull());
    QVERIFY(Desktop::xdotool({"key", "space"}));
    QTRY_VERIFY(GrabberProbe::region(*grabber).isValid());
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), frame.size());
    QVERIFY(delivered == before.copy(frame));
}

QTEST_MAIN(tst_CaptureDesk)
#include "tst_capture_desk.moc"
