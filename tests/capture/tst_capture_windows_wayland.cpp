// The window under the pointer on sway: two tiled windows and a floating one
// above them, of other processes (this program started again as a plain
// window), judged by sway's own account (swaymsg: the workspace the tiled
// ones share, the floating one's rectangle and title bar). Then the overlay:
// the outline in grim's picture, Space, and a click with click_takes_window.
#include "capture/overlaypainter.h"
#include "capture/windowframes.h"
#include "capture/windowlist.h"
#include "grabberprobe.h"
#include "support/waylanddesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

#include <memory>

using namespace WaylandDesktop;

namespace {

// What this program shows when started as another program's window.
class PeerWindow : public QWidget
{
public:
    explicit PeerWindow(const QColor &color)
        : color(color)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color); }

private:
    QColor color;
};

class Peer
{
public:
    Peer(const QString &title, const QString &color)
    {
        process.start(QCoreApplication::applicationFilePath(), {"--peer", title, color});
        process.waitForStarted();
        window = waitForWindowOf(process.processId());
    }
    ~Peer()
    {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
    Window window;
};

QRect rectOf(const QJsonObject &o)
{
    return QRect(o["x"].toInt(), o["y"].toInt(), o["width"].toInt(), o["height"].toInt());
}

QJsonObject nodeOf(const QJsonObject &node, qint64 pid)
{
    if (node["pid"].toVariant().toLongLong() == pid)
        return node;
    for (const char *key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node[key].toArray()) {
            const QJsonObject found = nodeOf(child.toObject(), pid);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

// The window's frame as sway tells it: its rectangle with its title bar above.
QRect frameOf(qint64 pid)
{
    const QJsonObject tree = QJsonDocument::fromJson(swaymsg({"-t", "get_tree", "-r"}).out).object();
    const QJsonObject node = nodeOf(tree, pid);
    return rectOf(node["rect"].toObject()).adjusted(0, -rectOf(node["deco_rect"].toObject()).height(), 0, 0);
}

QRect focusedWorkspace()
{
    for (const QJsonValue &w : QJsonDocument::fromJson(swaymsg({"-t", "get_workspaces", "-r"}).out).array()) {
        if (w.toObject()["focused"].toBool())
            return rectOf(w.toObject()["rect"].toObject());
    }
    return QRect();
}

QVector<QRect> readWindows()
{
    std::unique_ptr<WindowList> list(WindowList::create());
    QSignalSpy read(list.get(), &WindowList::windowsRead);
    list->read();
    if (!read.wait(10000))
        return {};
    return read.first().first().value<QVector<QRect>>();
}

} // namespace

Q_DECLARE_METATYPE(QVector<QRect>)

class tst_CaptureWindowsWayland : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listIsSwaysTopMostFirst();
    void outlineAndSpaceTakeTheFloatingWindow();
    void clickTakesATiledWindowWithTheSetting();

private:
    std::unique_ptr<Peer> left;
    std::unique_ptr<Peer> right;
    std::unique_ptr<Peer> floating;
    QRect leftFrame, rightFrame, floatingFrame;
};

void tst_CaptureWindowsWayland::initTestCase()
{
    qRegisterMetaType<QVector<QRect>>();
    QVERIFY2(isWayland(), "runs in scripts/desktop-session --wayland");
    QVERIFY(pointer().isReady());
    left = std::make_unique<Peer>("kp-left", "darkred");
    QVERIFY(left->window.pid);
    right = std::make_unique<Peer>("kp-right", "darkgreen");
    QVERIFY(right->window.pid);
    floating = std::make_unique<Peer>("kp-floating", "navy");
    QVERIFY(floating->window.pid);
    // The test desktop draws no decorations; these windows get sway's usual ones.
    for (const Peer *peer : {left.get(), right.get(), floating.get()})
        QCOMPARE(swaymsg({QString("[pid=%1]").arg(peer->process.processId()), "border", "normal"}).exitCode, 0);
    const QString criteria = QString("[pid=%1]").arg(floating->process.processId());
    QCOMPARE(swaymsg({criteria, "floating", "enable"}).exitCode, 0);
    // A window just made floating may still commit its tiled size after the
    // resize was asked for, which then leaves it as tall as the screen: asked
    // again until the frame has the size and place asked for.
    const auto placed = [&] {
        if (swaymsg({criteria, "resize", "set", "500", "300"}).exitCode != 0
            || swaymsg({criteria, "move", "position", "700", "400"}).exitCode != 0)
            return false;
        const QRect frame = frameOf(floating->process.processId());
        return frame.topLeft() == QPoint(700, 400) && frame.width() == 500 && frame.height() < 400;
    };
    QTRY_VERIFY(placed());

    // The tiled two share the workspace, half each, title bars included.
    const QRect workspace = focusedWorkspace();
    QVERIFY(!workspace.isEmpty());
    leftFrame = QRect(workspace.topLeft(), QSize(workspace.width() / 2, workspace.height()));
    rightFrame = QRect(QPoint(leftFrame.right() + 1, workspace.top()), workspace.bottomRight());
    QTRY_COMPARE(frameOf(left->process.processId()), leftFrame);
    QTRY_COMPARE(frameOf(right->process.processId()), rightFrame);
    // The title bars are in the frames: the floating one's lies above its
    // rectangle, once sway has laid the new borders out.
    const auto floatingNode = [&] {
        return nodeOf(QJsonDocument::fromJson(swaymsg({"-t", "get_tree", "-r"}).out).object(),
                      floating->process.processId());
    };
    QTRY_VERIFY(rectOf(floatingNode()["deco_rect"].toObject()).height() > 0);
    const QJsonObject node = floatingNode();
    floatingFrame = frameOf(floating->process.processId());
    QCOMPARE(floatingFrame.bottom(), rectOf(node["rect"].toObject()).bottom());
    QVERIFY(floatingFrame.top() < rectOf(node["rect"].toObject()).top());
}

void tst_CaptureWindowsWayland::cleanupTestCase()
{
    floating.reset();
    right.reset();
    left.reset();
}

void tst_CaptureWindowsWayland::listIsSwaysTopMostFirst()
{
    QCOMPARE(readWindows(), (QVector<QRect>{floatingFrame, leftFrame, rightFrame}));
}

void tst_CaptureWindowsWayland::outlineAndSpaceTakeTheFloatingWindow()
{
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect()));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    const QImage photograph = GrabberProbe::photograph(*grabber).toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint overFloating = floatingFrame.center();
    QVERIFY(pointer().moveUntil(overFloating, [&] { return GrabberProbe::scene(*grabber).window == floatingFrame; }));

    // The outline in the compositor's picture, where the pointer is not.
    const QRgb outline = OverlayPainter::windowOutlineColor(QToolTip::palette()).rgb();
    const auto outlined = [&] {
        const QImage seen = picture(floatingFrame.adjusted(-1, -1, 1, 1)).convertToFormat(QImage::Format_RGB32);
        const QRect inner(QPoint(1, 1), floatingFrame.size());
        for (int x = inner.left(); x <= inner.right(); x += 7) {
            for (const int y : {inner.top(), inner.top() + 1, inner.bottom() - 1, inner.bottom()}) {
                if (seen.pixel(x, y) != outline)
                    return false;
            }
            // Outside it, the photograph as taken.
            if (seen.pixel(x, 0) != photograph.pixel(floatingFrame.left() + x - 1, floatingFrame.top() - 1))
                return false;
        }
        for (int y = inner.top(); y <= inner.bottom(); y += 7) {
            for (const int x : {inner.left(), inner.left() + 1, inner.right() - 1, inner.right()}) {
                if (seen.pixel(x, y) != outline)
                    return false;
            }
        }
        return true;
    };
    QTRY_VERIFY(outlined());

    QVERIFY(typeKey("space"));
    QTRY_COMPARE(GrabberProbe::region(*grabber), floatingFrame);
    QVERIFY(typeKey("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QVERIFY(recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32) == photograph.copy(floatingFrame));
}

void tst_CaptureWindowsWayland::clickTakesATiledWindowWithTheSetting()
{
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect()));
    grabber->setClickTakesWindow(true);
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    const QImage photograph = GrabberProbe::photograph(*grabber).toImage().convertToFormat(QImage::Format_RGB32);
    // Right of the floating window, over the right tiled one only.
    const QPoint overRight(floatingFrame.right() + 100, rightFrame.center().y());
    QVERIFY(pointer().moveUntil(overRight, [&] { return GrabberProbe::scene(*grabber).window == rightFrame; }));
    QVERIFY(pointer().press());
    QVERIFY(pointer().release());
    QTRY_COMPARE(GrabberProbe::region(*grabber), rightFrame);
    QVERIFY(typeKey("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QVERIFY(recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32) == photograph.copy(rightFrame));
}

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--peer") {
        QApplication app(argc, argv);
        PeerWindow window{QColor(QString::fromLocal8Bit(argv[3]))};
        window.setWindowTitle(QString::fromLocal8Bit(argv[2]));
        window.resize(400, 300);
        window.show();
        return app.exec();
    }
    QApplication app(argc, argv);
    tst_CaptureWindowsWayland test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_windows_wayland.moc"
