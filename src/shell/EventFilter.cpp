/*
 * Drops native gesture events for every watched object after logging the receiver and the event
 * type's name; returning false lets every other event through.
 */
#include "shell/EventFilter.h"

#include <QDebug>
#include <QEvent>
#include <QMetaEnum>

EventFilter::EventFilter(QObject* parent) : QObject(parent)
{
}

EventFilter::~EventFilter() = default;

bool EventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::NativeGesture)
        return false;
    qDebug() << Q_FUNC_INFO << watched << QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    return true;
}
