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
    : DirectPhotographer(parent)
    , service(ScreencopyService::instance())
{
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

bool ScreencopyPhotographer::askDirectly(const QStringList &outputs)
{
    ++requestNumber;
    if (!service || service->isRefused())
        return false;
    const quint64 number = requestNumber;
    QPointer<ScreencopyPhotographer> self(this);
    service->photograph(outputs, [self, number](ScreencopyClient::Shot &&shot) {
        if (self)
            self->answered(number, std::move(shot.images), shot.error);
    });
    return true;
}

void ScreencopyPhotographer::answered(quint64 number, QVector<QImage> images, const QString &error)
{
    if (!answerWanted() || number != requestNumber)
        return;
    // The connection's own refusal came after the question: the portal it is.
    if (service && service->isRefused()) {
        askPortal();
        return;
    }
    if (!error.isEmpty() || images.size() != screensAsked()) {
        qDebug() << "screen copy:" << qPrintable(error) << "- this photograph comes from the screenshot portal";
        askPortal();
        return;
    }
    deliver(std::move(images));
}
