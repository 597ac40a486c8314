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
// the stream came from it.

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

    // Judges an answer from `location` (the last hop) to a request that was sent to `asked`,
    // reached through redirects or not, for a task that holds a validator for the stream
    // (`holdsValidator`) or not. False: the answer comes from another source than the rest of
    // the stream and must not be kept. A first answer reached through redirects that is kept
    // makes its location the place; an answer to a request sent to the place counts as the
    // place's, wherever the place sends it on.
    bool admit(const QString &asked, const QString &location, bool viaRedirect, bool holdsValidator,
               Carries carries);

    // Whether bytes of the stream exist that came from no recorded place (a partial from a run
    // that recorded none): an untied place is then not taken on.
    void setForeignBytes(bool value);

    QString place() const;
    bool tied() const;
    void reset();

private:
    mutable QMutex mutex;
    QString where;
    bool isTied = false;
    bool foreignBytes = false;
};
