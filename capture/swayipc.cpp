#include "capture/swayipc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cstring>

namespace SwayIpc {

namespace {

const QByteArray kMagic = QByteArrayLiteral("i3-ipc");
constexpr int kHeaderSize = 6 + 4 + 4;

QByteArray native32(quint32 value)
{
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

quint32 read32(const char *at)
{
    quint32 value;
    std::memcpy(&value, at, 4);
    return value;
}

QRect rectOf(const QJsonValue &value)
{
    const QJsonObject r = value.toObject();
    return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
}

struct Walk
{
    qint64 ownPid;
    QVector<QRect> fullscreen;
    QVector<QRect> rest;

    void node(const QJsonObject &n, const QString &parentLayout)
    {
        const QJsonArray tiled = n.value("nodes").toArray();
        const QJsonArray floating = n.value("floating_nodes").toArray();
        const QString layout = n.value("layout").toString();
        const QString type = n.value("type").toString();
        if (tiled.isEmpty() && floating.isEmpty() && (type == "con" || type == "floating_con")
            && n.contains("pid")) {
            view(n, type == "floating_con" ? QString() : parentLayout);
            return;
        }
        // The later floating window lies above the earlier; all of them above
        // the tiled ones, which do not overlap each other.
        for (int i = floating.size() - 1; i >= 0; --i)
            node(floating.at(i).toObject(), QString());
        for (const QJsonValue &child : tiled)
            node(child.toObject(), layout);
    }

    void view(const QJsonObject &n, const QString &parentLayout)
    {
        if (!n.value("visible").toBool() || n.value("pid").toVariant().toLongLong() == ownPid)
            return;
        QRect frame = rectOf(n.value("rect"));
        if (frame.isEmpty())
            return;
        // The title bar is not in the rectangle; beside a split (or floating)
        // it sits right above it, in a tabbed or stacked parent in the
        // parent's bar, shared with the others.
        const int title = rectOf(n.value("deco_rect")).height();
        if (title > 0 && parentLayout != "tabbed" && parentLayout != "stacked")
            frame.setTop(frame.top() - title);
        (n.value("fullscreen_mode").toInt() != 0 ? fullscreen : rest).append(frame);
    }
};

} // namespace

QByteArray message(quint32 type, const QByteArray &payload)
{
    return kMagic + native32(quint32(payload.size())) + native32(type) + payload;
}

std::optional<Reply> takeReply(QByteArray &buffer, bool *broken)
{
    if (broken)
        *broken = false;
    const int known = qMin(buffer.size(), kMagic.size());
    if (buffer.left(known) != kMagic.left(known)) {
        if (broken)
            *broken = true;
        return std::nullopt;
    }
    if (buffer.size() < kHeaderSize)
        return std::nullopt;
    const quint32 length = read32(buffer.constData() + 6);
    if (length > quint32(64 * 1024 * 1024)) {
        if (broken)
            *broken = true;
        return std::nullopt;
    }
    if (quint32(buffer.size() - kHeaderSize) < length)
        return std::nullopt;
    Reply reply;
    reply.type = read32(buffer.constData() + 10);
    reply.payload = buffer.mid(kHeaderSize, int(length));
    buffer.remove(0, kHeaderSize + int(length));
    return reply;
}

QVector<QRect> visibleWindows(const QByteArray &tree, qint64 ownPid)
{
    const QJsonDocument document = QJsonDocument::fromJson(tree);
    if (!document.isObject())
        return {};
    Walk walk{ownPid, {}, {}};
    walk.node(document.object(), QString());
    return walk.fullscreen + walk.rest;
}

} // namespace SwayIpc
