#ifndef KESTRELPIX_APP_TOOLINSTANCE_H
#define KESTRELPIX_APP_TOOLINSTANCE_H

#include <QObject>
#include <QString>

// The one running tray tool of a desktop session, and the way later starts of
// the program reach it: a second start finds it and leaves, and
// `kestrelpix --capture` (bound to a key by the desktop where the tool cannot
// grab keys itself) asks it to start a capture.
//
// The session-bus half is toolinstance_dbus.cpp; another system brings a half
// of its own that implements claim() and requestCapture().
class ToolInstance : public QObject
{
    Q_OBJECT
public:
    explicit ToolInstance(QObject *parent = nullptr);
    ~ToolInstance() override;

    enum class Claim {
        Claimed,         // this process is the running tool now
        AlreadyRunning,  // another process is
        Unavailable,     // there is no way to tell (no session bus); the tool runs on its own
    };
    // Needs the application object; made before the tray icon exists.
    Claim claim();

    enum class Answer {
        Started,      // the running tool has taken the request
        NotRunning,   // there is no running tool
        Failed,       // there may be one, but it could not be reached (reason says why)
    };
    // From another process of the program: asks the running tool to start a
    // capture, exactly as its capture key does. Needs a core application object only.
    // `waitMs` is the wait before the photograph; negative: the tool's own.
    static Answer requestCapture(int waitMs, QString *reason);

signals:
    // Always queued, after the requester has had its answer: the capture
    // starts from the event loop, never inside the call that carried it (the
    // shell may be inside a nested loop of its own, reading the password).
    void captureRequested(int waitMs);

private:
    friend class ToolInstanceEndpoint;
    void deliverCaptureRequest(int waitMs);

    QObject *endpoint = nullptr;
};

#endif
