#ifndef KESTRELPIX_TESTS_WAYLANDDESKTOP_H
#define KESTRELPIX_TESTS_WAYLANDDESKTOP_H

// Helpers for tests that run inside `scripts/desktop-session --wayland` and
// drive its compositor (sway) the way a person would: a pointer device of the
// tests' own, keys typed with wtype, pictures from grim, the clipboard read by
// wl-paste, outputs added and scaled with swaymsg. Balloons are read as on
// X11, with Desktop::notifications().

#include "desktop.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QScreen;
class QWidget;

namespace WaylandDesktop {

// Whether this process runs in the Wayland test desktop.
bool isWayland();

// Whether that desktop's portal offers the Screenshot interface
// (not with scripts/desktop-session --wayland --no-screenshot-portal).
bool hasScreenshotPortal();

// Whether that desktop started no portal at all, so that a test can put one of
// its own on the bus (scripts/desktop-session --wayland --no-portal).
bool hasNoPortal();

// swaymsg with the given arguments (a command, or -t TYPE for a query).
Desktop::ProcessResult swaymsg(const QStringList &args);

// A pointer device on the compositor's seat, alive as long as this object
// (tests/support/virtualpointer.cpp). Positions are in layout coordinates:
// logical pixels of the whole output layout, as swaymsg -t get_outputs gives
// them. Every call returns once the compositor has handled the event.
// As with a real mouse, the move that brings the pointer into a window gives it
// an enter event (QWidget::underMouse()), and only the moves after that come
// as mouse moves.
class Pointer : public QObject
{
public:
    explicit Pointer(QObject *parent = nullptr);
    ~Pointer() override;
    bool isReady() const { return ready; }
    bool move(const QPointF &position);
    // Moves to `position` and, until `arrived` holds (or time runs out), away
    // by a pixel and back again. For the first move over a window that just
    // came: sway hands a new window's place to input only once every client
    // has answered its resize (up to 200 ms later), and until then gives the
    // window positions measured from the wrong corner.
    bool moveUntil(const QPointF &position, const std::function<bool()> &arrived, int timeoutMs = 5000);
    bool press(Qt::MouseButton button = Qt::LeftButton);
    bool release(Qt::MouseButton button = Qt::LeftButton);
    // Press at `from`, move there in `steps` even steps, release at `to`.
    bool drag(const QPointF &from, const QPointF &to, int steps = 8, Qt::MouseButton button = Qt::LeftButton);

private:
    bool send(const QByteArray &command);
    QProcess *process;
    bool ready = false;
};

// The pointer of this test process, made on first use and kept until the
// application object goes (so that the seat keeps a pointer meanwhile).
Pointer &pointer();

// Types one key (a keysym name such as "Return", "Escape", "Print"), holding
// the modifiers (shift, ctrl, alt, logo, ...) around it, with wtype.
bool typeKey(const QString &key, const QStringList &modifiers = {});
// Types text with wtype.
bool typeText(const QString &text);

// The clipboard's text as an independent client (wl-paste) reads it; null when empty.
QString clipboardText();
// The clipboard in one MIME type ("image/png"), as wl-paste reads it; null
// when it offers no such type.
QByteArray clipboardData(const QString &mimeType);

// grim's picture of a rectangle in layout coordinates, in device pixels (a
// rectangle on an output of scale 2 gives twice its size); null on failure.
QImage picture(const QRect &layoutRect);
// grim's picture of one whole output.
QImage outputPicture(const QString &output);

struct Output
{
    QString name;
    QRect rect;       // in layout coordinates (logical pixels)
    double scale = 1;
    bool active = false;
    bool focused = false;
};

// The outputs as the compositor reports them (active ones only unless asked).
QList<Output> outputs(bool includeInactive = false);

// The desktop starts with one output, HEADLESS-1, 1920x1080 at 0,0, scale 1.
constexpr char primaryOutput[] = "HEADLESS-1";

// Adds a headless output and places it: `rect` is its position in layout
// coordinates and its mode in pixels. Returns its name, or null on failure.
// It stays until the desktop ends: sway 1.7 can neither remove nor disable a
// headless output, so a Wayland test binary, which has a desktop of its own,
// adds outputs only where the rest of it does not mind them.
QString addOutput(const QRect &rect);
bool setOutputScale(const QString &name, double scale);
bool setOutputPosition(const QString &name, const QPoint &position);
// Makes the output the focused one, where sway opens new windows.
bool focusOutput(const QString &name);
// HEADLESS-1 back to 1920x1080 at 0,0, scale 1, and focused.
bool resetPrimaryOutput();

struct Window
{
    qint64 pid = 0;
    QString appId;
    QString title;
    QRect rect;       // the contents, in layout coordinates
    bool visible = false;
    bool focused = false;
    bool fullscreen = false;
    QString output;
};

// Every mapped toplevel window, from swaymsg -t get_tree.
QList<Window> windows();
// Waits until a window that passes `test` is mapped (and visible); returns it,
// or a Window with pid 0 when none came within the time.
Window waitForWindow(const std::function<bool(const Window &)> &test, int timeoutMs = 10000);
Window waitForWindowOf(qint64 pid, int timeoutMs = 10000);
// Waits until no window passes `test`.
bool waitForNoWindow(const std::function<bool(const Window &)> &test, int timeoutMs = 10000);

// This process's screen for an output (Qt names its Wayland screens after them).
QScreen *screenOf(const QString &output);

// Shows the window full screen on the output (Qt would otherwise choose the
// screen at the window's position, which need not be the one meant) and
// returns it as mapped, or a Window with pid 0.
Window showFullScreen(QWidget &window, const QString &output = QLatin1String(primaryOutput), int timeoutMs = 10000);

// showFullScreen(), then waits until grim's picture of the output is exactly
// `image` (a picture the test knows on the screen).
bool showFullScreenAndWait(QWidget &window, const QImage &image,
                           const QString &output = QLatin1String(primaryOutput), int timeoutMs = 10000);

// Makes the desktop's key binding (Print: `kestrelpix --capture`) run `program`.
bool bindCaptureTo(const QString &program);

} // namespace WaylandDesktop

#endif
