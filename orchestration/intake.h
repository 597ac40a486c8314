#pragma once
// The intake of new downloads: the repeat filter of intercepted links, the "|codec=" suffix,
// the request-header JSON, the tasks the intake builds itself, and a fresh link applied to a
// task that waits for one.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class Database;
class DownloadEngine;
class DownloadTask;

namespace orchestration {

// A link as the log may show it: without user info, query and fragment.
QString loggableUrl(const QString &url);

// Drops an intercepted link that repeats the last accepted one within RepeatWindowMs. Only an
// accepted link moves the window: a dropped repeat does not. One link and one time for the
// whole process.
class InterceptRepeatFilter
{
public:
    static constexpr qint64 RepeatWindowMs = 1999;
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    InterceptRepeatFilter();
    // Replaces the clock (an empty function restores the system clock).
    void setClock(Clock clock);
    qint64 now() const;

    // True (and the link and time are kept) unless `url` equals the last accepted link and the
    // clock reads at most RepeatWindowMs after its time.
    bool accept(const QString &url);

    QString lastUrl() const { return m_lastUrl; }
    qint64 lastMs() const { return m_lastMs; }

private:
    Clock m_clock;
    QString m_lastUrl;
    qint64 m_lastMs = 0;
};

// A link with a "|codec=" suffix: the text before it and the codec after it. A suffix at
// position 0 (or none) leaves the whole text as the link with no codec.
struct CodecSplit {
    QString link;
    QString codec;
};
CodecSplit splitCodecSuffix(const QString &text);

// The request headers as a JSON object; an empty object for text that is not one.
QJsonObject headersObject(const QString &headersJson);

// Scheme, host and port of two links are the same (letter case of scheme and host ignored,
// default ports filled in). A link without host shares no origin.
bool sameOrigin(const QString &a, const QString &b);

// The header JSON reduced to its "__dm_" pseudo-headers (never sent anywhere); empty when none.
QString pseudoHeadersOnly(const QString &headersJson);

// ---- tasks the intake builds itself (saved by the caller, never live) ----

// A page of a video platform, resolved into stream links when it starts: queue 0 when it
// starts at once, else queue 1.
std::unique_ptr<DownloadTask> makeVideoPageTask(qint64 id, const QString &pageUrl, const QString &quality,
                                                const QString &fileName, const QString &folder, bool autoStart,
                                                const QString &cookies, const QString &headersJson);
// A download kept for later in queue 1 (or, with `audioUrl`, a video fetched as two streams
// whose audio codec comes from the audio link's "|codec=" suffix, "aac" without one).
std::unique_ptr<DownloadTask> makeStoredTask(qint64 id, const QString &link, const QString &fileName,
                                             const QString &folder, const QString &cookies,
                                             const QString &headersJson, const QString &audioUrl);

// ---- a fresh link for a task ----

// The live task, or the stored one loaded and taken into the engine; null when neither exists.
DownloadTask *liveOrAdoptedTask(DownloadEngine &engine, Database *db, qint64 id);

// Gives the task `link` as its link and origin, clears its error, and marks it to be probed
// afresh when it resumes (a partial of another file is never continued). Cookies and headers
// belong to the origin they were sent to: `cookies` / `headersJson` replace the task's when
// given; otherwise, when the link's origin differs from the task's previous one, the task
// keeps no cookies and only its "__dm_" pseudo-headers. Then status Paused.
void giveTaskFreshLink(DownloadTask &task, const QString &link, const QString &cookies, const QString &headersJson);

// The first steps of applying a fresh link to task `id`: found live or adopted from the
// database (null, nothing changed, when neither has it), paused while it runs, the link given
// (giveTaskFreshLink) and the row saved. The caller announces the change and resumes it.
DownloadTask *prepareFreshLink(DownloadEngine &engine, Database *db, qint64 id, const QString &link,
                               const QString &cookies, const QString &headersJson);

} // namespace orchestration
