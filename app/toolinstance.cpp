/*
 * Posts captureRequested to this object's event loop, so deliverCaptureRequest() returns before
 * the signal is emitted.
 */
#include "app/toolinstance.h"

#include <QDebug>
#include <QMetaObject>

ToolInstance::ToolInstance(QObject *parent)
    : QObject(parent)
{
}

ToolInstance::~ToolInstance() = default;

void ToolInstance::deliverCaptureRequest()
{
    qDebug() << Q_FUNC_INFO;
    QMetaObject::invokeMethod(this, &ToolInstance::captureRequested, Qt::QueuedConnection);
}
