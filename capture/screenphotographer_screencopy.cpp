// The photograph on a wlroots compositor (sway and the like): copied straight
// from the compositor over a Wayland connection of the program's own, on a
// thread of its own, instead of a PNG the portal writes and this side decodes.
// One connection serves the program's whole run; every photographer shares it.
// A compositor without the protocol, or one whose copy fails, is asked
// through the desktop's Screenshot portal instead.
#include "capture/screenphotographer_p.h"

#include "capture/screencopy_wayland.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <functional>

namespace {

// A copy of every output takes a frame of each; a compositor at rest answers
// in milliseconds, a busy one within a few of its frames.
constexpr int kPhotographTimeoutMs = 5000;

} // namespace

// The connection and the thread it is used on, for the program's life (a
// child of the application object).
class ScreencopyService : public QObject
{
public:
    static ScreencopyService *instance()
    {
        static QPointer<ScreencopyService> service;
        if (!service)
            service = new ScreencopyService(QCoreApplication::instance());
        return service;
    }

    ~ScreencopyService() override
    {
        thread.quit();
        thread.wait();
        delete context;
    }

    // Whether the compositor offers the copy: not known until the connection
    // has been made (a question posted now is answered after that anyway).
    bool isRefused() const { return refused; }

    void prepare()
    {
        post([](ScreencopyClient &client) { client.prepare(); });
    }

    // Copies the outputs; `answer` runs on this object's thread with the shot.
    // A refused connection answers with an error, after the refusal itself.
    // The shot is handed on, never copied: its pixels stay the answer's alone.
    void photograph(const QStringList &outputs, std::function<void(ScreencopyClient::Shot &&)> answer)
    {
        QMetaObject::invokeMethod(context, [this, outputs, answer] {
            ScreencopyClient::Shot shot;
            if (refusedHere)
                shot.error = QStringLiteral("no screen copy");
            else
                shot = client.photograph(outputs, kPhotographTimeoutMs);
            QMetaObject::invokeMethod(this, [answer, shot = std::move(shot)]() mutable { answer(std::move(shot)); },
                                      Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

private:
    explicit ScreencopyService(QObject *parent)
        : QObject(parent)
        , context(new QObject)
    {
        thread.setObjectName(QStringLiteral("screencopy"));
        context->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(context, [this] {
            QString reason;
            if (client.connect(&reason))
                return;
            refusedHere = true;
            QMetaObject::invokeMethod(this, [this, reason] {
                refused = true;
                qDebug() << "screen copy:" << qPrintable(reason) << "- photographs come from the screenshot portal";
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

    void post(std::function<void(ScreencopyClient &)> job)
    {
        QMetaObject::invokeMethod(context, [this, job] {
            if (!refusedHere)
                job(client);
        }, Qt::QueuedConnection);
    }

    QThread thread;
    // Lives on the thread: what is posted to it runs there.
    QObject *context;
    // Used on the thread only.
    ScreencopyClient client;
    bool refusedHere = false;
    // The same, on this object's thread.
    bool refused = false;
};

ScreencopyPhotographer::ScreencopyPhotographer(QObject *parent)
    : ScreenPhotographer(parent)
    , service(ScreencopyService::instance())
    , portal(new PortalPhotographer(this))
{
    connect(portal, &ScreenPhotographer::photographed, this, [this](const QPixmap &photograph) {
        busy = portalAsked = false;
        emit photographed(photograph);
    });
    connect(portal, &ScreenPhotographer::photographedScreens, this, [this](const QVector<QPixmap> &photographs) {
        busy = portalAsked = false;
        emit photographedScreens(photographs);
    });
    connect(portal, &ScreenPhotographer::failed, this, [this](const QString &reason) {
        busy = portalAsked = false;
        emit failed(reason);
    });
    connect(portal, &ScreenPhotographer::waiting, this, &ScreenPhotographer::waiting);
}

ScreencopyPhotographer::~ScreencopyPhotographer() = default;

void ScreencopyPhotographer::prepare(QScreen *screen)
{
    // Where the compositor is known to offer no copy, the portal answers.
    if (service && !service->isRefused())
        service->prepare();
    else
        portal->prepare(screen);
}

void ScreencopyPhotographer::photograph(QScreen *screen)
{
    ask({screen}, false);
}

void ScreencopyPhotographer::photographScreens(const QList<QScreen *> &screens)
{
    if (screens.isEmpty()) {
        emit failed(tr("There is no screen to photograph."));
        return;
    }
    ask(screens, true);
}

void ScreencopyPhotographer::ask(const QList<QScreen *> &targets, bool several)
{
    if (busy) {
        emit failed(tr("A photograph is already being taken."));
        return;
    }
    busy = true;
    portalAsked = false;
    ++requestNumber;
    screens.clear();
    for (QScreen *target : targets)
        screens.append(target);
    severalScreens = several;
    if (!service || service->isRefused()) {
        askPortal();
        return;
    }
    QStringList outputs;
    for (const QScreen *target : targets)
        outputs.append(target->name());
    const quint64 number = requestNumber;
    QPointer<ScreencopyPhotographer> self(this);
    service->photograph(outputs, [self, number](ScreencopyClient::Shot &&shot) {
        if (self)
            self->answered(number, std::move(shot.images), shot.error);
    });
}

void ScreencopyPhotographer::answered(quint64 number, QVector<QImage> images, const QString &error)
{
    if (!busy || number != requestNumber || portalAsked)
        return;
    // The connection's own refusal came after the question: the portal it is.
    if (service && service->isRefused()) {
        askPortal();
        return;
    }
    if (!error.isEmpty() || images.size() != screens.size()) {
        qDebug() << "screen copy:" << qPrintable(error) << "- this photograph comes from the screenshot portal";
        askPortal();
        return;
    }
    QVector<QPixmap> photographs;
    for (int i = 0; i < images.size(); ++i) {
        if (!screens.at(i)) {
            busy = false;
            emit failed(tr("The screen to photograph is gone."));
            return;
        }
        QPixmap photograph = QPixmap::fromImage(std::move(images[i]));
        photograph.setDevicePixelRatio(screens.at(i)->devicePixelRatio());
        photographs.append(photograph);
    }
    busy = false;
    if (severalScreens)
        emit photographedScreens(photographs);
    else
        emit photographed(photographs.first());
}

void ScreencopyPhotographer::askPortal()
{
    QList<QScreen *> targets;
    for (const QPointer<QScreen> &screen : qAsConst(screens)) {
        if (!screen) {
            busy = false;
            emit failed(tr("The screen to photograph is gone."));
            return;
        }
        targets.append(screen);
    }
    portalAsked = true;
    if (severalScreens)
        portal->photographScreens(targets);
    else
        portal->photograph(targets.first());
}

void ScreencopyPhotographer::abandon()
{
    ScreenPhotographer::abandon();
    if (portalAsked)
        portal->abandon();
    busy = false;
    portalAsked = false;
}
