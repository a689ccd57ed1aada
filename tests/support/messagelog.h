#ifndef KESTRELPIX_TESTS_MESSAGELOG_H
#define KESTRELPIX_TESTS_MESSAGELOG_H

#include <QStringList>
#include <QtGlobal>

#include <functional>

// Collects what is logged from its construction until stop() or its end:
// every message in `lines`, and the warnings and debug lines apart. Other
// kinds also go on to the handler that was there before.
class MessageLog
{
public:
    MessageLog()
    {
        current = this;
        previous = qInstallMessageHandler(handle);
    }
    ~MessageLog() { stop(); }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    // Puts the previous handler back; what was collected stays.
    void stop()
    {
        if (current != this)
            return;
        qInstallMessageHandler(previous);
        current = nullptr;
    }

    QStringList lines;
    QStringList warnings;
    QStringList debugLines;
    // Called with each message as it is logged, on the thread that logs it.
    std::function<void(const QString &)> onMessage;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        MessageLog *log = current;
        if (!log)
            return;
        log->lines << message;
        if (log->onMessage)
            log->onMessage(message);
        if (type == QtWarningMsg)
            log->warnings << message;
        else if (type == QtDebugMsg)
            log->debugLines << message;
        else if (log->previous)
            log->previous(type, context, message);
    }

    static inline MessageLog *current = nullptr;
    QtMessageHandler previous = nullptr;
};

#endif
