#include "capture/swayipc.h"
#include "capture/windowlist_p.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

// One GET_TREE over sway's IPC socket, on a connection of its own that ends
// with the answer. The socket is read as data arrives, so the event loop
// never waits on the compositor.

namespace {

class SwayWindowList : public WindowList
{
public:
    SwayWindowList(QObject *parent, const QString &socketPath)
        : WindowList(parent)
        , path(socketPath)
    {
    }

    void read() override
    {
        auto *socket = new QLocalSocket(this);
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        const auto answer = [this, socket, answered](const QVector<QRect> &frames) {
            if (*answered)
                return;
            *answered = true;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            emit windowsRead(frames);
        };
        connect(socket, &QLocalSocket::connected, this,
                [socket] { socket->write(SwayIpc::message(SwayIpc::GetTree)); });
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, answer] {
            buffer->append(socket->readAll());
            bool broken = false;
            if (const std::optional<SwayIpc::Reply> reply = SwayIpc::takeReply(*buffer, &broken))
                answer(reply->type == SwayIpc::GetTree
                           ? SwayIpc::visibleWindows(reply->payload, QCoreApplication::applicationPid())
                           : QVector<QRect>());
            else if (broken)
                answer({});
        });
        connect(socket, &QLocalSocket::errorOccurred, this, [answer] { answer({}); });
        connect(socket, &QLocalSocket::disconnected, this, [answer] { answer({}); });
        // A compositor that does not answer leaves the overlay without an
        // outline, nothing more.
        QTimer::singleShot(2000, socket, [answer] { answer({}); });
        socket->connectToServer(path);
    }

private:
    QString path;
};

} // namespace

WindowList *newSwayWindowList(QObject *parent, const QString &socketPath)
{
    return new SwayWindowList(parent, socketPath);
}
