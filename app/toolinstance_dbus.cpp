// The session-bus half: the running tool owns a well-known bus name and
// answers one method on it. Owning the name is the claim: the bus grants it
// to exactly one connection, so two starts at the same moment cannot both win.
#include "app/toolinstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>

namespace {

const QString kService = QStringLiteral("org.kestrelpix.Kestrelpix");
const QString kPath = QStringLiteral("/org/kestrelpix/Kestrelpix");
const QString kInterface = QStringLiteral("org.kestrelpix.Kestrelpix");

// A call to a tool that is busy in a nested loop is still answered there; one
// that does not answer at all is stuck, and the caller should not wait on it long.
constexpr int kCallTimeoutMs = 5000;

} // namespace

// What the bus sees of the running tool: Capture(), with the tool's own wait,
// and CaptureAfter(ms). The second came later; a caller falls back to the
// first where a running tool of an older version does not know it.
class ToolInstanceEndpoint : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrelpix.Kestrelpix")
public:
    explicit ToolInstanceEndpoint(ToolInstance *instance)
        : QObject(instance)
        , instance(instance)
    {
    }

public slots:
    Q_SCRIPTABLE void Capture() { instance->deliverCaptureRequest(-1); }
    Q_SCRIPTABLE void CaptureAfter(int ms) { instance->deliverCaptureRequest(ms < 0 ? 0 : ms); }

private:
    ToolInstance *instance;
};

ToolInstance::Claim ToolInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        qDebug() << "no session bus, so no check for a running kestrelpix:" << bus.lastError().message();
        return Claim::Unavailable;
    }
    if (!endpoint) {
        endpoint = new ToolInstanceEndpoint(this);
        // The object is in place before the name is taken, so that whoever
        // finds the name finds the method too.
        if (!bus.registerObject(kPath, endpoint, QDBusConnection::ExportScriptableSlots)) {
            qDebug() << "could not export the capture request";
            delete endpoint;
            endpoint = nullptr;
            return Claim::Unavailable;
        }
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        kService, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qDebug() << "could not ask for the bus name:" << reply.error().message();
        return Claim::Unavailable;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::Claimed;
    bus.unregisterObject(kPath);
    delete endpoint;
    endpoint = nullptr;
    return Claim::AlreadyRunning;
}

ToolInstance::Answer ToolInstance::requestCapture(int waitMs, QString *reason)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("no session bus");
        return Answer::Failed;
    }
    const auto call = [&bus](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        message.setArguments(arguments);
        // Nothing on the bus may start a tool for this: only a running one counts.
        message.setAutoStartService(false);
        return bus.call(message, QDBus::Block, kCallTimeoutMs);
    };
    QDBusMessage reply = waitMs < 0 ? call(QStringLiteral("Capture"), {})
                                    : call(QStringLiteral("CaptureAfter"), {waitMs});
    // An older tool captures all the same, after its own wait.
    if (waitMs >= 0 && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
        qDebug() << "the running kestrelpix takes no wait; it captures after its own";
        reply = call(QStringLiteral("Capture"), {});
    }
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Answer::Started;
    // Without auto-start the bus answers NameHasNoOwner, which QDBusError
    // has no enumerator for.
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return Answer::NotRunning;
    if (reason)
        *reason = reply.errorMessage().simplified();
    return Answer::Failed;
}

#include "toolinstance_dbus.moc"
