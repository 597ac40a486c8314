/*
 * Turns links arriving from outside into download tasks and gives existing tasks a replacement
 * link. New links become queued DownloadTask objects that the caller receives as unique_ptr and
 * owns. A replacement goes through prepareFreshLink, which finds the task in the engine or the
 * database, pauses it if it is active, swaps the link and stores the result. The origin comparison
 * and header filter above it decide which credentials survive that swap. Only the repeat filter
 * keeps state between calls.
 */
#include "intake.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QUrl>
#include <QVariant>

#include <utility>

namespace orchestration {

namespace {

const QString &codecMarker()
{
    static const QString marker = QStringLiteral("|codec=");
    return marker;
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return -1;
}

// The states in which prepareFreshLink must pause the task before its link may change; a task in
// any other state, Queued included, is changed directly.
bool runsForRefresh(int status)
{
    return status == DownloadTask::Preparing || status == DownloadTask::Downloading
        || status == DownloadTask::Reconnecting || status == DownloadTask::Resuming;
}

} // namespace

// Strips user info, query and fragment, where passwords and signed tokens usually travel. Text
// that does not parse as a link with a scheme is cut at its first "?" and "#" instead.
QString loggableUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// ---- repeat filter ----

InterceptRepeatFilter::InterceptRepeatFilter()
{
    setClock({});
}

void InterceptRepeatFilter::setClock(Clock clock)
{
    // An empty clock selects the system time, so m_clock is always callable and now() needs no
    // check.
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

qint64 InterceptRepeatFilter::now() const
{
    return m_clock();
}

// Refuses a link identical to the last accepted one while at most RepeatWindowMs has passed. A
// refusal leaves the stored time alone, so steady repeats get through once the window ends. Just
// one link is remembered: A, B, A in quick succession are all accepted.
bool InterceptRepeatFilter::accept(const QString &url)
{
    const qint64 at = now();
    const qint64 since = at - m_lastMs;
    // A negative difference means the clock was set back; the link is then accepted rather than
    // blocked until the clock catches up.
    if (url == m_lastUrl && since >= 0 && since <= RepeatWindowMs)
        return false;
    m_lastUrl = url;
    m_lastMs = at;
    return true;
}

// ---- links and headers ----

CodecSplit splitCodecSuffix(const QString &text)
{
    const qsizetype at = text.indexOf(codecMarker());
    // A marker at position 0 would leave an empty link, so such text is returned whole.
    // "L|codec=opus" gives link "L" and codec "opus".
    if (at >= 1)
        return {text.left(at), text.mid(at + codecMarker().size())};
    return {text, QString()};
}

QJsonObject headersObject(const QString &headersJson)
{
    if (headersJson.isEmpty())
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(headersJson.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// Scheme, host and effective port must all match. An https link without a port equals one with
// :443, but http and https on the same host differ. A link without a host matches nothing, not
// even itself.
bool sameOrigin(const QString &a, const QString &b)
{
    const QUrl first(a, QUrl::TolerantMode);
    const QUrl second(b, QUrl::TolerantMode);
    if (first.host().isEmpty() || second.host().isEmpty())
        return false;
    const QString scheme = first.scheme().toLower();
    if (scheme != second.scheme().toLower())
        return false;
    if (first.host().compare(second.host(), Qt::CaseInsensitive) != 0)
        return false;
    const int port = defaultPort(scheme);
    return first.port(port) == second.port(port);
}

QString pseudoHeadersOnly(const QString &headersJson)
{
    const QJsonObject all = headersObject(headersJson);
    QJsonObject kept;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("__dm_")))
            kept.insert(it.key(), it.value());
    }
    // Returns empty text rather than "{}", so callers testing isEmpty() see that no headers
    // remain.
    if (kept.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact));
}

// ---- tasks the intake builds ----

std::unique_ptr<DownloadTask> makeVideoPageTask(qint64 id, const QString &pageUrl, const QString &quality,
                                                const QString &fileName, const QString &folder, bool autoStart,
                                                const QString &cookies, const QString &headersJson)
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->url = pageUrl;
    task->originalUrl = pageUrl;
    task->videoFormatId = quality;
    task->filename = fileName;
    task->savePath = folder;
    task->status = DownloadTask::Queued;
    // autoStart only picks the queue number; the status is Queued either way.
    task->queueId = autoStart ? 0 : 1;
    task->createdAt = QDateTime::currentDateTime();
    task->setCookies(cookies);
    task->setHeadersJson(headersJson);
    task->isVideoDownload = true;
    return task;
}

std::unique_ptr<DownloadTask> makeStoredTask(qint64 id, const QString &link, const QString &fileName,
                                             const QString &folder, const QString &cookies,
                                             const QString &headersJson, const QString &audioUrl)
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->url = link;
    task->filename = fileName;
    task->savePath = folder;
    task->status = DownloadTask::Queued;
    task->queueId = 1;
    task->createdAt = QDateTime::currentDateTime();
    task->setCookies(cookies);
    task->setHeadersJson(headersJson);
    if (!audioUrl.isEmpty()) {
        const CodecSplit audio = splitCodecSuffix(audioUrl);
        task->audioUrl = audio.link;
        task->audioCodec = audio.codec.isEmpty() ? QStringLiteral("aac") : audio.codec;
        task->isVideoDownload = true;
        // fullPath() is read here, after the file name and folder have been set above.
        task->tempVideoPath = task->fullPath() + QLatin1String(".video");
        task->tempAudioPath = task->fullPath() + QLatin1String(".audio");
    }
    return task;
}

// ---- a fresh link ----

DownloadTask *liveOrAdoptedTask(DownloadEngine &engine, Database *db, qint64 id)
{
    if (DownloadTask *task = engine.taskById(id))
        return task;
    if (!db)
        return nullptr;
    DownloadTask *loaded = db->loadTask(id);
    if (!loaded)
        return nullptr;
    // The engine owns the object from here on, also when it refuses it.
    engine.adoptTask(loaded);
    // Asked for again by id because the engine may have refused the loaded object, so that pointer
    // must not be used any more. The result is null in that case.
    return engine.taskById(id);
}

void giveTaskFreshLink(DownloadTask &task, const QString &link, const QString &cookies, const QString &headersJson)
{
    // Must be read before the link is overwritten below, or the origin would be compared with
    // itself and old cookies would always be kept.
    const QString previous = task.originalUrl.isEmpty() ? task.url : task.originalUrl;
    const bool originKept = sameOrigin(previous, link);
    task.url = link;
    task.originalUrl = link;
    task.errorMessage.clear();
    if (!cookies.isEmpty())
        task.setCookies(cookies);
    else if (!originKept)
        task.setCookies(QString());
    if (!headersJson.isEmpty())
        task.setHeadersJson(headersJson);
    else if (!originKept)
        task.setHeadersJson(pseudoHeadersOnly(task.headersJson));
    task.status = DownloadTask::Paused;
    // The partial on disk may be of another file now: the next start asks the server first.
    task.setProperty("dm_reprobe_on_resume", true);
}

// The returned task belongs to the engine and is left Paused, so starting it is up to the caller.
// Null means the id is neither live nor loadable. Without a database the change lives in memory
// only.
DownloadTask *prepareFreshLink(DownloadEngine &engine, Database *db, qint64 id, const QString &link,
                               const QString &cookies, const QString &headersJson)
{
    DownloadTask *task = liveOrAdoptedTask(engine, db, id);
    if (!task)
        return nullptr;
    if (runsForRefresh(task->status)) {
        engine.pauseTask(id);
        // A receiver of the pause may have taken the task out of memory.
        task = liveOrAdoptedTask(engine, db, id);
        if (!task)
            return nullptr;
    }
    giveTaskFreshLink(*task, link, cookies, headersJson);
    if (db)
        db->saveTask(task);
    return task;
}

} // namespace orchestration
