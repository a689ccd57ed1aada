#include "capture/windowframes.h"
#include "capture/windowlist_p.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QtConcurrent>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// The window manager's stacking list (EWMH), bottom to top, with each
// client's frame extents; without a window manager, the root's mapped
// children, which are the top-level windows themselves. Read over a
// connection of its own on a worker thread: a busy server then delays only
// the outline, never the overlay.

namespace {

using namespace WindowFrames;

struct Connection
{
    xcb_connection_t *c = nullptr;
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> owned(T *reply)
{
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    const auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Properties are asked for all at once and collected afterwards: one round
// trip for the lot instead of one per window and property.
QVector<quint32> cardinals(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    const auto reply = owned(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return QVector<quint32>(values, values + count);
}

xcb_get_property_cookie_t ask(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                              uint32_t length = 64)
{
    return xcb_get_property(c, 0, w, property, type, 0, length);
}

struct Candidate
{
    xcb_window_t window;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t frame;
    xcb_get_property_cookie_t shadow;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t type;
};

// Native root coordinates, top-most first.
QVector<QRect> readFrames(const QByteArray &display, qint64 ownPid)
{
    Connection connection;
    int screenNumber = 0;
    connection.c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    xcb_connection_t *c = connection.c;
    if (xcb_connection_has_error(c))
        return {};
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return {};
    const xcb_window_t root = screens.data->root;

    const xcb_atom_t stackingAtom = atom(c, "_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t checkAtom = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t frameAtom = atom(c, "_NET_FRAME_EXTENTS");
    const xcb_atom_t shadowAtom = atom(c, "_GTK_FRAME_EXTENTS");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t typeAtom = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");

    // A window manager that keeps the list says so on a window of its own,
    // which names itself too; a stale hint left by one that has gone does not.
    bool managed = false;
    QVector<quint32> stacking;
    if (stackingAtom != XCB_ATOM_NONE && checkAtom != XCB_ATOM_NONE) {
        const QVector<quint32> check = cardinals(c, ask(c, root, checkAtom, XCB_ATOM_WINDOW, 1));
        if (!check.isEmpty()) {
            const QVector<quint32> self = cardinals(c, ask(c, check.first(), checkAtom, XCB_ATOM_WINDOW, 1));
            managed = !self.isEmpty() && self.first() == check.first();
        }
        if (managed)
            stacking = cardinals(c, ask(c, root, stackingAtom, XCB_ATOM_WINDOW, 1u << 16));
    }
    if (!managed) {
        const auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree)
            return {};
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        stacking = QVector<quint32>(children, children + xcb_query_tree_children_length(tree.get()));
    }

    QVector<Candidate> candidates;
    candidates.reserve(stacking.size());
    for (const quint32 w : qAsConst(stacking)) {
        candidates.append({w, xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root, 0, 0),
                           xcb_get_window_attributes(c, w), ask(c, w, frameAtom, XCB_ATOM_CARDINAL, 4),
                           ask(c, w, shadowAtom, XCB_ATOM_CARDINAL, 4), ask(c, w, pidAtom, XCB_ATOM_CARDINAL, 1),
                           ask(c, w, typeAtom, XCB_ATOM_ATOM, 32)});
    }
    QVector<QRect> frames;
    for (int i = candidates.size() - 1; i >= 0; --i) {
        const Candidate &k = candidates[i];
        const auto geometry = owned(xcb_get_geometry_reply(c, k.geometry, nullptr));
        const auto origin = owned(xcb_translate_coordinates_reply(c, k.origin, nullptr));
        const auto attributes = owned(xcb_get_window_attributes_reply(c, k.attributes, nullptr));
        const QVector<quint32> frame = cardinals(c, k.frame);
        const QVector<quint32> shadow = cardinals(c, k.shadow);
        const QVector<quint32> pid = cardinals(c, k.pid);
        const QVector<quint32> types = cardinals(c, k.type);
        // A window that went while it was asked about is simply not there.
        if (!geometry || !origin || !attributes)
            continue;
        // Minimised windows and those on other desktops are unmapped; menus
        // and tooltips are not windows the user would take.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || (!managed && attributes->override_redirect))
            continue;
        if (!pid.isEmpty() && qint64(pid.first()) == ownPid)
            continue;
        // The desktop's own background window lies under everything and
        // covers the screen: over it the user points at no window.
        if (desktopType != XCB_ATOM_NONE && types.contains(desktopType))
            continue;
        // The origin is that of the window's inside; its border, if it has
        // one of the server's, lies around it.
        const int border = geometry->border_width;
        const QRect client(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                           geometry->height + 2 * border);
        const QRect seen = frameOf(client, managed ? extentsFrom(frame).value_or(Extents()) : Extents(),
                                   extentsFrom(shadow).value_or(Extents()));
        if (!seen.isEmpty())
            frames.append(seen);
    }
    return frames;
}

class X11WindowList : public WindowList
{
public:
    using WindowList::WindowList;

    void read() override
    {
        auto *watcher = new QFutureWatcher<QVector<QRect>>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            watcher->deleteLater();
            QVector<ScreenPlacement> screens;
            for (QScreen *s : QGuiApplication::screens())
                screens.append({s->geometry(), s->devicePixelRatio()});
            QVector<QRect> logical;
            for (const QRect &native : watcher->result())
                logical.append(logicalFrom(native, screens));
            emit windowsRead(logical);
        });
        watcher->setFuture(QtConcurrent::run(readFrames, qgetenv("DISPLAY"), QCoreApplication::applicationPid()));
    }
};

} // namespace

WindowList *newX11WindowList(QObject *parent)
{
    return new X11WindowList(parent);
}
