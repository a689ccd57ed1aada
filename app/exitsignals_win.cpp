#include "app/exitsignals.h"

// Windows ends a tray program through its session messages, which the
// toolkit turns into a quit of the event loop already.
ExitSignals::ExitSignals(QObject *parent)
    : QObject(parent)
{
}

ExitSignals::~ExitSignals() = default;
