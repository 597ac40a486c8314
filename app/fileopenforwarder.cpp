/*
 * Collects file-open events in m_pending and hands them over in batches. The event filter appends
 * a path or link and calls flush at once; setTarget does not flush, so entries gathered earlier
 * wait for a flush call or the next event.
 */
#include "fileopenforwarder.h"

#include <QDebug>
#include <QEvent>
#include <QFileOpenEvent>
#include <QMetaObject>
#include <QUrl>

#include <utility>

FileOpenForwarder::FileOpenForwarder(QObject *parent)
    : QObject(parent)
{
}

void FileOpenForwarder::setTarget(QObject *target)
{
    m_target = target;
}

void FileOpenForwarder::flush()
{
    if (!m_target || m_pending.isEmpty())
        return;
    const QStringList batch = std::exchange(m_pending, {});
    if (!QMetaObject::invokeMethod(m_target, "onArgumentsReceived", Qt::QueuedConnection, Q_ARG(QStringList, batch)))
        qWarning().noquote() << "[Startup] Opened files could not be handed over:" << batch.size();
}

bool FileOpenForwarder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);
    const auto *open = static_cast<QFileOpenEvent *>(event);
    QString text = open->file();
    // An event for a link that is no local file has an empty file().
    if (text.isEmpty() && !open->url().isEmpty())
        text = open->url().toString();
    if (!text.isEmpty()) {
        m_pending.append(text);
        flush();
    }
    return true;
}
