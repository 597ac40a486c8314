#include "streamsource.h"

#include <QMutexLocker>

StreamSource::StreamSource(const QString &place, bool tied)
    : where(place)
    , isTied(!place.isEmpty() && tied)
{
}

bool StreamSource::admit(const QString &asked, const QString &location, bool viaRedirect, bool holdsValidator,
                         Carries carries)
{
    QMutexLocker locker(&mutex);
    if (where.isEmpty()) {
        // Asked where the link itself answers: the place the validator came from.
        if (!viaRedirect)
            return true;
        if (holdsValidator) {
            // Another version at an unknown mirror says nothing about the file behind the link.
            if (carries == Carries::Other)
                return false;
            // Bytes without the validator beside bytes from elsewhere would mix two sources.
            if (carries == Carries::Nothing && foreignBytes)
                return false;
        }
        where = location;
        isTied = holdsValidator && carries == Carries::Held;
        return true;
    }
    if (location == where || asked == where) {
        if (carries == Carries::Held)
            isTied = true;
        // Another version at the place itself is the file changing: the version check decides.
        return true;
    }
    if (!holdsValidator)
        return false;
    // Elsewhere only the task's own version, and only beside a place that has shown it.
    return carries == Carries::Held && isTied;
}

void StreamSource::setForeignBytes(bool value)
{
    QMutexLocker locker(&mutex);
    foreignBytes = value;
}

QString StreamSource::place() const
{
    QMutexLocker locker(&mutex);
    return where;
}

bool StreamSource::tied() const
{
    QMutexLocker locker(&mutex);
    return isTied;
}

void StreamSource::reset()
{
    QMutexLocker locker(&mutex);
    where.clear();
    isTied = false;
    foreignBytes = false;
}
