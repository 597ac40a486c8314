#include "streamsource.h"

#include <QMutexLocker>

StreamSource::StreamSource(const QString &place, bool tied)
    : where(place)
    , isTied(!place.isEmpty() && tied)
{
}

bool StreamSource::admit(const QString &location, bool viaRedirect, bool holdsValidator, Carries carries)
{
    QMutexLocker locker(&mutex);
    if (where.isEmpty()) {
        // Asked where the link itself answers: the place the validator came from. Its bytes
        // are then beside any that come through a redirect later.
        if (!viaRedirect) {
            foreignBytes = true;
            return true;
        }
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
    if (location == where) {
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

bool StreamSource::fromPlace(const QString &location, bool viaRedirect) const
{
    QMutexLocker locker(&mutex);
    return where.isEmpty() ? !viaRedirect : location == where;
}

void StreamSource::takeWholeVersion(const QString &location, bool viaRedirect, const QString &validator,
                                    const QString &lastModified)
{
    QMutexLocker locker(&mutex);
    if (viaRedirect)
        where = location;
    isTied = !where.isEmpty() && !validator.isEmpty();
    foreignBytes = false;
    learnedValidator = validator;
    learnedLastModified = lastModified;
    wholeVersion = true;
}

void StreamSource::setForeignBytes(bool value)
{
    QMutexLocker locker(&mutex);
    foreignBytes = value;
}

void StreamSource::learnValidators(const QString &validator, const QString &lastModified, QString *learned,
                                   QString *learnedDate)
{
    QMutexLocker locker(&mutex);
    if (learnedValidator.isEmpty() && learnedLastModified.isEmpty()) {
        learnedValidator = validator;
        learnedLastModified = lastModified;
    }
    *learned = learnedValidator;
    *learnedDate = learnedLastModified;
}

QString StreamSource::validator() const
{
    QMutexLocker locker(&mutex);
    return learnedValidator;
}

QString StreamSource::lastModified() const
{
    QMutexLocker locker(&mutex);
    return learnedLastModified;
}

bool StreamSource::versionTaken() const
{
    QMutexLocker locker(&mutex);
    return wholeVersion;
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
