#ifndef KESTRELPIX_APP_EXITSIGNALS_H
#define KESTRELPIX_APP_EXITSIGNALS_H

#include <QObject>

// The system's requests to end the program (SIGTERM at logout or shutdown,
// SIGINT, SIGHUP), delivered as a signal in the event loop, where the
// ordinary way out can run. One object per process.
class ExitSignals : public QObject
{
    Q_OBJECT
public:
    explicit ExitSignals(QObject *parent = nullptr);
    ~ExitSignals() override;

signals:
    void received(int signalNumber);
};

#endif
