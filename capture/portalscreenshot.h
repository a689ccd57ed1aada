#ifndef KESTRELPIX_CAPTURE_PORTALSCREENSHOT_H
#define KESTRELPIX_CAPTURE_PORTALSCREENSHOT_H

// The rules of a screenshot through the desktop's portal, apart from the bus
// exchange itself (capture/screenphotographer_portal.cpp): where its answer
// will come from, what the answer means, and which part of the picture is the
// primary screen. Pure functions.

#include <QImage>
#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace PortalScreenshot {

// The object path of the request a call with `token` creates, for a caller
// with the bus's unique name `uniqueName` (":1.42"): known before the call,
// so the answer can be listened for before it can be sent. Empty when the
// token or the name cannot form a path.
QString requestPath(const QString &uniqueName, const QString &token);

struct Outcome
{
    QString localFile;   // the picture's file, when the portal took one
    QString reason;      // otherwise why not, in words for the user
};

// Reads the Response signal of a screenshot request.
Outcome readResponse(uint response, const QVariantMap &results);

// What the desktop's permission store holds about screenshots without a
// dialog by programs that run outside a sandbox (this one): the portal asks
// the user once, in a dialog, and keeps the answer there.
enum class Permission {
    Unanswered, // never asked, or the answer was removed: the next request shows the dialog
    Allowed,
    Refused,
    Unknowable  // no permission store: the portal cannot ask either
};

// Reads the permissions of the store's screenshot entry (Lookup's first
// answer; `found` false when the store has no such entry).
Permission readPermission(bool found, const QMap<QString, QStringList> &permissions);

// Whether the portal of the desktop named by XDG_CURRENT_DESKTOP (a list
// separated by ':') asks the user before a screenshot without a dialog: GNOME's
// does, once; wlroots' backend (sway and the like) never does, and there an
// unanswered store means nothing.
bool desktopMayAsk(const QString &currentDesktop);

// Whether the portal of that desktop saves its picture in the user's pictures
// folder (KDE's does) and, when that folder is missing, answers as if the
// user had cancelled.
bool savesInPicturesFolder(const QString &currentDesktop);

// Why a capture failed on such a desktop whose pictures folder is missing.
// The folder is the user's: its place and name are theirs to choose, so the
// program says what is wrong instead of making it.
QString missingPicturesFolderReason(const QString &folder);

// How long the portal's answer is waited for: a desktop at rest answers in a
// fraction of a second, but while it may be asking the user, the user is given
// the time to read and decide.
int answerDeadlineMs(Permission permission);

// After how long a request that may be waiting for the user says so.
constexpr int waitNoticeMs = 1000;

// What the user reads while the desktop asks, and after a refusal it keeps.
QString askingNotice();
QString refusalReason();

// The part of a picture of the whole desktop layout (`layout`, the union of
// every screen's geometry, in the toolkit's coordinates) that shows `screen`,
// in the picture's pixels. The picture may be larger than the layout by the
// screens' scale. Null when the picture cannot hold the screen.
QRect screenPart(const QSize &picture, const QRect &layout, const QRect &screen);

// The photograph of `screen` (its geometry in the toolkit's coordinates, and
// `ratio` device pixels to a unit) in a picture of the whole layout: its part,
// brought to the screen's own device pixels. The picture has a single scale,
// the highest of the screens' (wlroots draws the layout that way), so the part
// of a screen at a lower scale comes larger than the screen and is resampled.
// Null when the picture cannot hold the screen.
QImage screenPhotograph(const QImage &picture, const QRect &layout, const QRect &screen, qreal ratio);

// A screen's size in device pixels.
QSize deviceSize(const QSize &size, qreal ratio);

// What the file system says of the portal's file, seen without following a link.
struct FileFacts
{
    bool exists = false;
    bool regular = false; // a plain file, not a link or anything else
    quint64 device = 0;
    quint64 inode = 0;
    uint owner = 0;
    qint64 modifiedMs = 0; // since the epoch
};

// The slack for file systems whose times are coarser than the clock's.
constexpr qint64 fileTimeSlackMs = 2000;

// Whether the portal's file is the by-product of this very request, to be
// removed once read: the picture was decoded from it, it is a plain file of
// the user's written since the request went out, and it is the same file
// before and after the read. Anything else the answer names is left alone,
// image or not.
bool mayRemove(const FileFacts &before, const FileFacts &after, bool decoded, uint user, qint64 askedAtMs);

} // namespace PortalScreenshot

#endif
