#pragma once
// Where the answers of one stream of a task come from, shared by the stream's workers (on the
// transfer thread) and the engine (on the GUI thread).
//
// A link may lead, through redirects, to several servers (mirrors behind a balancer) that do
// not all hold the same version of the file. Once an answer reached through redirects has been
// accepted, its location is the stream's place: later ranges ask it first, and an answer from
// elsewhere is taken only when it carries the task's validator and the place has shown it too.
// The place is "tied" once an answer from it carried the validator: it serves the version the
// task holds. An untied place (its answers carry no validator) is used only while every byte of
// the stream came from it. A place that now redirects is the server it sends us to: its answers
// are judged where they come from.
//
// A task whose probe saw no validator takes those of the first answer it keeps: they are
// learned here, so that every worker of the stream judges its answers by them.

#include <QByteArray>
#include <QMutex>
#include <QString>

class StreamSource
{
public:
    // What an answer carries, compared with the validators the task holds for the stream.
    enum class Carries {
        Held,    // the task's validator (or every kind of it the answer has)
        Other,   // another validator of a kind the task holds
        Nothing, // no validator of a kind the task holds
    };

    StreamSource(const QString &place = QString(), bool tied = false);

    // Judges an answer from `location` (the last hop), reached through redirects or not, for a
    // task that holds a validator for the stream (`holdsValidator`) or not. False: the answer
    // comes from another source than the rest of the stream and must not be kept. A first
    // answer reached through redirects that is kept makes its location the place.
    bool admit(const QString &location, bool viaRedirect, bool holdsValidator, Carries carries);
    // Whether an answer from `location` comes from the stream's place (the link itself while
    // none is recorded). Only the place can tell that the file changed.
    bool fromPlace(const QString &location, bool viaRedirect) const;
    // An answer that is the whole stream from byte 0 while nothing else of it is kept: it is
    // the stream's version from now on. Its location becomes the place (when it was reached
    // through redirects), tied when it carries a validator, and its validators the stream's.
    void takeWholeVersion(const QString &location, bool viaRedirect, const QString &validator,
                          const QString &lastModified);

    // Whether bytes of the stream exist that came from no recorded place (a partial from a run
    // that recorded none, or answers of the link itself): an untied place is then not taken on.
    void setForeignBytes(bool value);

    // Validators learned from an answer (none while the task holds its own), in the probe's
    // form: the strong ETag, else the Last-Modified, else the weak ETag; and the Last-Modified.
    // learnValidators() takes those of an answer when none are learned yet (the first answer
    // kept wins); either way it gives the ones learned.
    void learnValidators(const QString &validator, const QString &lastModified, QString *learned,
                         QString *learnedLastModified);
    QString validator() const;
    QString lastModified() const;
    // A whole answer set the stream's version (takeWholeVersion): its validators, none
    // included, replace the task's.
    bool versionTaken() const;

    QString place() const;
    bool tied() const;
    // Forgets the place (the validators learned stay: they are the task's).
    void reset();

private:
    mutable QMutex mutex;
    QString where;
    bool isTied = false;
    bool foreignBytes = false;
    QString learnedValidator;
    QString learnedLastModified;
    bool wholeVersion = false;
};
