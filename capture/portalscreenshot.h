#ifndef KESTRELPIX_CAPTURE_PORTALSCREENSHOT_H
#define KESTRELPIX_CAPTURE_PORTALSCREENSHOT_H

// The rules of a screenshot through the desktop's portal, apart from the bus
// exchange itself (capture/screenphotographer_portal.cpp): where its answer
// will come from, what the answer means, and which part of the picture is the
// primary screen. Pure functions.

#include <QRect>
#include <QSize>
#include <QString>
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

// The part of a picture of the whole desktop layout (`layout`, the union of
// every screen's geometry, in the toolkit's coordinates) that shows `screen`,
// in the picture's pixels. The picture may be larger than the layout by the
// screens' scale. Null when the picture cannot hold the screen.
QRect screenPart(const QSize &picture, const QRect &layout, const QRect &screen);

} // namespace PortalScreenshot

#endif
