#include "capture/windowlist_p.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>

// KWin tells its windows' geometry only to its own scripts. So a script is
// loaded through org.kde.kwin.Scripting, run once, and calls back over the
// session bus with every window's frame and place in the stacking order; it
// is unloaded as soon as it has answered.

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kScripting = QStringLiteral("org.kde.kwin.Scripting");
const QString kInterface = QStringLiteral("org.kestrelpix.WindowList");

// The script's answer: [[stackingOrder, pid, x, y, width, height], ...].
QString scriptSource(const QString &service, const QString &path)
{
    return QStringLiteral(R"(
var seen = [];
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
    var c = clients[i];
    if (c.minimized || c.desktopWindow || c.deleted)
        continue;
    if (!c.onAllDesktops && c.desktop !== workspace.currentDesktop)
        continue;
    var g = c.frameGeometry;
    seen.push([c.stackingOrder, c.pid, g.x, g.y, g.width, g.height]);
}
callDBus("%1", "%2", "%3", "windows", JSON.stringify(seen));
)")
        .arg(service, path, kInterface);
}

class KWinWindowList;

// The object the script calls; only the session's own script knows its path.
class Receiver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrelpix.WindowList")

public:
    using QObject::QObject;

signals:
    void answered(const QString &json);

public slots:
    void windows(const QString &json) { emit answered(json); }
};

QVector<QRect> framesFrom(const QString &json)
{
    struct Seen
    {
        int order;
        QRect frame;
    };
    QVector<Seen> all;
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const QJsonValue &entry : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonArray e = entry.toArray();
        if (e.size() < 6 || e.at(1).toVariant().toLongLong() == ownPid)
            continue;
        // Frames are in logical pixels, possibly fractional ones: the pixels they touch.
        const QRectF f(e.at(2).toDouble(), e.at(3).toDouble(), e.at(4).toDouble(), e.at(5).toDouble());
        const QRect frame = f.toAlignedRect();
        if (!frame.isEmpty())
            all.append({e.at(0).toInt(), frame});
    }
    std::stable_sort(all.begin(), all.end(), [](const Seen &a, const Seen &b) { return a.order > b.order; });
    QVector<QRect> frames;
    for (const Seen &s : all)
        frames.append(s.frame);
    return frames;
}

class KWinWindowList : public WindowList
{
public:
    using WindowList::WindowList;

    void read() override
    {
        static int serial = 0;
        const QString name = QStringLiteral("kestrelpix-windowlist-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        const QString path = QStringLiteral("/org/kestrelpix/WindowList/%1").arg(serial);
        QDBusConnection bus = QDBusConnection::sessionBus();
        script.reset(new QTemporaryFile(QDir::tempPath() + QStringLiteral("/kestrelpix-windowlist-XXXXXX.js")));
        receiver = new Receiver(this);
        if (!bus.isConnected() || !script->open()
            || !bus.registerObject(path, receiver, QDBusConnection::ExportAllSlots)) {
            finish({}, QString(), QString());
            return;
        }
        script->write(scriptSource(bus.baseService(), path).toUtf8());
        script->flush();
        connect(receiver, &Receiver::answered, this,
                [this, name, path](const QString &json) { finish(framesFrom(json), name, path); });
        QTimer::singleShot(2000, receiver, [this, name, path] { finish({}, name, path); });

        QDBusMessage load = QDBusMessage::createMethodCall(kService, QStringLiteral("/Scripting"), kScripting,
                                                           QStringLiteral("loadScript"));
        load << script->fileName() << name;
        auto *loading = new QDBusPendingCallWatcher(bus.asyncCall(load), this);
        connect(loading, &QDBusPendingCallWatcher::finished, this, [this, name, path](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<int> id = *w;
            if (id.isError() || id.value() < 0) {
                finish({}, name, path);
                return;
            }
            // The loaded script's own object runs it alone; where that is not
            // to be found, the scripting's start() runs whatever is loaded.
            QDBusMessage run = QDBusMessage::createMethodCall(kService, QStringLiteral("/%1").arg(id.value()),
                                                              QStringLiteral("org.kde.kwin.Script"),
                                                              QStringLiteral("run"));
            auto *running = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(run), this);
            connect(running, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *r) {
                r->deleteLater();
                if (!r->isError())
                    return;
                QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                    kService, QStringLiteral("/Scripting"), kScripting, QStringLiteral("start")));
            });
        });
    }

private:
    void finish(const QVector<QRect> &frames, const QString &name, const QString &path)
    {
        if (!receiver)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!path.isEmpty())
            bus.unregisterObject(path);
        if (!name.isEmpty()) {
            QDBusMessage unload = QDBusMessage::createMethodCall(kService, QStringLiteral("/Scripting"), kScripting,
                                                                 QStringLiteral("unloadScript"));
            unload << name;
            bus.asyncCall(unload);
        }
        receiver->deleteLater();
        receiver = nullptr;
        QTimer::singleShot(0, this, [this, frames] { emit windowsRead(frames); });
    }

    std::unique_ptr<QTemporaryFile> script;
    Receiver *receiver = nullptr;
};

} // namespace

WindowList *newKWinWindowList(QObject *parent)
{
    return new KWinWindowList(parent);
}

#include "windowlist_kwin.moc"
