/*
 * Relays a capture request, its wait unchanged, as a queued signal.
 */
#include "app/toolinstance.h"

#include <QDebug>
#include <QMetaObject>

ToolInstance::ToolInstance(QObject *parent)
    : QObject(parent)
{
}

ToolInstance::~ToolInstance() = default;

void ToolInstance::deliverCaptureRequest(int waitMs)
{
    qDebug() << Q_FUNC_INFO << waitMs;
    // A request still queued when this object is destroyed is dropped with it.
    QMetaObject::invokeMethod(this, [this, waitMs] { emit captureRequested(waitMs); }, Qt::QueuedConnection);
}
