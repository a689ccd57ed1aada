#ifndef KESTRELPIX_CAPTURE_SWAYIPC_H
#define KESTRELPIX_CAPTURE_SWAYIPC_H

// sway's IPC (i3's framing) and what its layout tree says about windows,
// without the socket.

#include <QByteArray>
#include <QRect>
#include <QVector>

#include <optional>

namespace SwayIpc {

constexpr quint32 GetTree = 4;

// "i3-ipc", the payload's length and the message type (both 32 bits in the
// machine's own byte order), then the payload.
QByteArray message(quint32 type, const QByteArray &payload = QByteArray());

struct Reply
{
    quint32 type = 0;
    QByteArray payload;
};

// Takes the first whole reply off the front of `buffer`. None while the
// reply is still arriving; `broken` is set (and nothing taken) when the
// buffer does not start with the framing at all.
std::optional<Reply> takeReply(QByteArray &buffer, bool *broken = nullptr);

// The windows on show in a GET_TREE reply, top-most first, each its
// container with its title bar and border, in layout coordinates: a
// fullscreen window above all, floating windows above tiled ones and the
// later of two floating ones above the earlier. Windows of `ownPid` are left
// out.
QVector<QRect> visibleWindows(const QByteArray &tree, qint64 ownPid);

} // namespace SwayIpc

#endif
