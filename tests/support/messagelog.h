#ifndef KESTRELPIX_TESTS_HOTKEY_MESSAGELOG_H
#define KESTRELPIX_TESTS_HOTKEY_MESSAGELOG_H

#include <QStringList>
#include <QtGlobal>

// Collects the warnings and debug lines logged while it lives; anything else
// goes on to the handler that was there before.
class MessageLog
{
public:
    MessageLog()
    {
        current = this;
        previous = qInstallMessageHandler(handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList warnings;
    QStringList debugLines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg)
            current->warnings << message;
        else if (type == QtDebugMsg)
            current->debugLines << message;
        else if (current->previous)
            current->previous(type, context, message);
    }

    static inline MessageLog *current = nullptr;
    QtMessageHandler previous = nullptr;
};

#endif
