#include "app/freedmemory.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcMemory, "kestrelpix.memory")
}

FreedMemory::FreedMemory(QObject *parent)
    : QObject(parent)
{
    // Long enough for deferred deletions and the upload's threads to have
    // let go; one release for a burst of endings.
    quiet.setInterval(500);
    quiet.setSingleShot(true);
    connect(&quiet, &QTimer::timeout, this, [] {
        release();
        qCDebug(lcMemory) << "freed memory returned to the system";
    });
}

void FreedMemory::releaseSoon()
{
    quiet.start();
}
