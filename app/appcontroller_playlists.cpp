// AppController: playlists. A playlist's chosen videos become one group of queued tasks, the
// groups' progress for the queue page, and series recognised in the names of tasks queued one
// by one.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "extractor.h"
#include "tasklistmodel.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// The shortest time between two grouping passes. The queue page's getters ask for a pass on each
// read, which would otherwise mean a database query each time.
constexpr qint64 kSeriesGroupingIntervalMs = 5000;

// `name`, numbered "base (n).suffix" until it is free in `folder` and not in `taken`.
QString playlistFileName(const AppController &controller, const QString &name, const QString &folder,
                         const QSet<QString> &taken)
{
    // Only the last dot splits the name, so "a.tar.gz" is numbered "a.tar (1).gz". A dot in first
    // place does not count: ".notes" is all base and has no suffix.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 0; n <= 99999; ++n) {
        const QString candidate = n == 0 ? name : QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), suffix);
        // Both checks are needed: `taken` holds names promised to tasks that may have no file yet,
        // and getUniqueFilename() returning the candidate unchanged means that it found no clash.
        // With "Intro.mp4" taken, the next try is "Intro (1).mp4".
        if (!taken.contains(candidate) && controller.getUniqueFilename(candidate, folder) == candidate)
            return candidate;
    }
    // The last resort after 100000 tries: the current time in milliseconds takes the place of the
    // number.
    return QStringLiteral("%1 (%2)%3").arg(base, QString::number(QDateTime::currentMSecsSinceEpoch()), suffix);
}

// A link for the log without its query (it may carry a session).
QString withoutQuery(const QString &url)
{
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

// The series a file name numbers, or empty: "Course Lesson 2.mp4" → "Course",
// "Show #3.mkv" → "Show".
QString seriesTitle(const QString &name)
{
    // The lazy first group ends at the earliest keyword that a number follows, so "Course Part 2
    // Lesson 3" gives "Course". The word boundary keeps "Depart 2" from matching on its "part".
    static const QRegularExpression keyword(
        QStringLiteral("^(.*?)\\s*\\b(part|episode|ep|lesson|tutorial)\\s*#?\\s*\\d+.*$"),
        QRegularExpression::CaseInsensitiveOption);
    // At least one space must stand before the hash sign, so "C#3" is not taken for number 3 of a
    // series "C".
    static const QRegularExpression hash(QStringLiteral("^(.*?)\\s+#\\s*\\d+.*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Removes the separator left in front of the number: "Course - Lesson 2" is captured as
    // "Course -" and ends as "Course".
    static const QRegularExpression trailing(QStringLiteral("[\\s\\-_\\.]+$"));

    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    QString title;
    // The hash pattern is tried only when the keyword pattern fails. A name that starts with the
    // keyword, such as "Lesson 2.mp4", matches with an empty title and so belongs to no series.
    if (const QRegularExpressionMatch m = keyword.match(stem); m.hasMatch())
        title = m.captured(1).trimmed();
    else if (const QRegularExpressionMatch h = hash.match(stem); h.hasMatch())
        title = h.captured(1).trimmed();
    if (!title.isEmpty())
        title.remove(trailing);
    return title;
}

// The id is derived from the title alone, so a later pass gives the same series the same id.
// Anything but a-z and 0-9 becomes an underscore: "C++ Basics" gives "series_c___basics". Titles
// that differ only in case or in such characters share an id.
QString seriesGroupId(const QString &title)
{
    QString id = QStringLiteral("series_");
    for (const QChar c : title.toLower()) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        id += plain ? c : QLatin1Char('_');
    }
    return id;
}

} // namespace

void AppController::addPlaylistDownloads(const QString &playlistId, const QString &playlistName,
                                         const QVariantList &videos, const QString &videoQuality,
                                         const QString &audioFormat, bool autoStart, const QString &customSaveDir)
{
    if (!m_pledgeAccepted)
        return;

    // An empty `videoQuality` means sound only; the suffix is then .mp3 for "MP3" and .m4a for
    // every other audio format.
    QString suffix = QStringLiteral(".mp4");
    if (videoQuality.isEmpty())
        suffix = audioFormat == QStringLiteral("MP3") ? QStringLiteral(".mp3") : QStringLiteral(".m4a");
    QString folderName = DownloadTask::sanitizeFilename(playlistName);
    if (folderName.isEmpty() || folderName == QStringLiteral("download.bin"))
        folderName = QStringLiteral("Playlist");
    // The name "x" only carries the suffix into resolveSavePath(). What comes back is used as the
    // parent directory, in which the playlist gets a folder of its own.
    const QString folder = QDir(resolveSavePath(QStringLiteral("x") + suffix, customSaveDir, false)).filePath(folderName);
    // mkpath() creates missing parents and accepts a folder that exists, so a second import of the
    // list uses the same one.
    QDir().mkpath(folder);

    // Names already promised: the unfinished stored tasks of the folder (an earlier import of
    // the same list), then the entries of this call.
    QSet<QString> taken;
    if (m_database) {
        const QStringList stored = m_database->unfinishedFileNamesInFolder(folder);
        taken = QSet<QString>(stored.begin(), stored.end());
        // One transaction spans all the saves, so a long list costs one commit rather than one per
        // video. The loop below must therefore end with `break` or `continue`, never `return`, or
        // the commit is skipped.
        m_database->beginTransaction();
    }

    int order = 0;
    for (const QVariant &value : videos) {
        const QVariantMap entry = value.toMap();
        if (!entry.value(QStringLiteral("selected")).toBool())
            continue;
        const QString url = entry.value(QStringLiteral("url")).toString().trimmed();
        // An extractor's reply never becomes a download of an arbitrary link.
        if (!isValidVideoUrl(url)) {
            qWarning().noquote() << "[AppController] Skipping a playlist entry whose link is not a video page:"
                                 << withoutQuery(url);
            continue;
        }
        const QString title = entry.value(QStringLiteral("title")).toString();
        const QString name =
            playlistFileName(*this, DownloadTask::sanitizeFilename(title + suffix), folder, taken);
        const qint64 id = m_engine->allocateTaskId();
        // An id below 1 ends the import here, but the entries already saved are still committed
        // and announced.
        if (id < 1)
            break;
        // Two entries titled "Intro" in one call thus become "Intro.mp4" and "Intro (1).mp4".
        taken.insert(name);

        DownloadTask task;
        task.id = id;
        task.url = url;
        task.originalUrl = url;
        task.filename = name;
        task.savePath = folder;
        task.playlistId = playlistId;
        task.playlistName = playlistName;
        task.videoFormatId = videoQuality;
        task.audioFormatId = audioFormat;
        // Queue 1 is also where deleteQueue() moves the tasks of a deleted queue.
        task.queueId = 1;
        // Counts only the entries really queued, so skipped ones leave no gaps. After the loop it
        // also tells whether there is anything to run.
        task.queueOrder = order++;
        task.status = DownloadTask::Queued;
        task.createdAt = QDateTime::currentDateTime();
        if (m_database)
            m_database->saveTask(&task);
        // Comes after the save, because the local task ends with this pass and only its id is
        // handed on.
        m_taskModel->onTaskAdded(id);
    }

    // Committed before the signal and the queue pass, so neither runs inside the open transaction.
    if (m_database)
        m_database->commitTransaction();
    emit tasksChanged();
    if (order > 0) {
        // The queue runner takes them from here: switched on with autoStart, otherwise it runs
        // them only when it is already on.
        if (autoStart)
            setQueueActive(true);
        else
            processQueue();
    }
}

// Builds one map per playlist id from the engine's live tasks, counting as it goes, then adds the
// percentage and sorts the groups.
QVariantList AppController::getPlaylistsProgress() const
{
    QMap<QString, QVariantMap> groups;
    for (const DownloadTask *task : m_engine->liveTasks()) {
        if (task->playlistId.isEmpty())
            continue;
        auto it = groups.find(task->playlistId);
        if (it == groups.end()) {
            QVariantMap group;
            group.insert(QStringLiteral("id"), task->playlistId);
            group.insert(QStringLiteral("name"), task->playlistName.isEmpty() ? task->playlistId : task->playlistName);
            group.insert(QStringLiteral("total"), 0);
            group.insert(QStringLiteral("completed"), 0);
            group.insert(QStringLiteral("remaining"), 0);
            group.insert(QStringLiteral("failed"), 0);
            // The lowest task id of the group, lowered below when a smaller one turns up. It
            // decides the group's place in the list.
            group.insert(QStringLiteral("minTaskId"), task->id);
            it = groups.insert(task->playlistId, group);
        } else if (task->id < it->value(QStringLiteral("minTaskId")).toLongLong()) {
            it->insert(QStringLiteral("minTaskId"), task->id);
        }
        const auto bump = [&](const char *key) {
            const QString k = QString::fromLatin1(key);
            it->insert(k, it->value(k).toInt() + 1);
        };
        bump("total");
        // Whatever is neither completed nor failed, paused tasks included, counts as remaining, so
        // the three counts add up to the total.
        if (task->status == DownloadTask::Completed)
            bump("completed");
        else if (task->status == DownloadTask::Failed)
            bump("failed");
        else
            bump("remaining");
    }

    QVariantList list;
    for (QVariantMap group : std::as_const(groups)) {
        const int total = group.value(QStringLiteral("total")).toInt();
        const int completed = group.value(QStringLiteral("completed")).toInt();
        // Rounded to the nearest whole number: 1 of 3 gives 33, 2 of 3 gives 67. Failed tasks stay
        // in the total, so a group with failures does not reach 100.
        group.insert(QStringLiteral("progress"), total > 0 ? int(std::lround(completed * 100.0 / total)) : 0);
        list.append(group);
    }
    // The map yields the groups in the order of their id strings; sorting by lowest task id puts
    // the group with the earliest task first.
    std::sort(list.begin(), list.end(), [](const QVariant &a, const QVariant &b) {
        return a.toMap().value(QStringLiteral("minTaskId")).toLongLong()
               < b.toMap().value(QStringLiteral("minTaskId")).toLongLong();
    });
    return list;
}

void AppController::detectAndApplySeriesGrouping()
{
    const qint64 now = m_seriesClock ? m_seriesClock() : QDateTime::currentMSecsSinceEpoch();
    // A negative last time lets the first pass run at once. After a pass at 10000 ms, calls up to
    // 14999 return here and one at 15000 runs.
    if (m_lastSeriesGroupingMs >= 0 && now - m_lastSeriesGroupingMs < kSeriesGroupingIntervalMs)
        return;
    m_lastSeriesGroupingMs = now;
    if (!m_database)
        return;

    QMap<QString, QList<qint64>> series;
    // The queued tasks without a playlist group, read as two columns (no map per row).
    for (const auto &[id, name] : m_database->loadUngroupedActiveQueueNames()) {
        const QString title = seriesTitle(name);
        // An empty title means no series, and a single character is too little to group by.
        if (title.size() >= 2)
            series[title].append(id);
    }
    for (auto it = series.cbegin(); it != series.cend(); ++it) {
        // One name alone is no series. The task stays ungrouped, and later passes look at it
        // again.
        if (it.value().size() < 2)
            continue;
        const QString groupId = seriesGroupId(it.key());
        m_database->updateTaskPlaylistGroup(it.value(), groupId, it.key());
        // The live tasks get the same group as their stored rows, so the page shows it without a
        // reload. Ids with no live task change in the database only.
        for (const qint64 id : it.value()) {
            if (DownloadTask *task = m_engine->taskById(id)) {
                task->playlistName = it.key();
                task->playlistId = groupId;
            }
        }
    }
}

// ---- the playlist import window ----

QString AppController::videoThumbnailUrl(const QString &videoId) const
{
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
    // The id goes into the address unescaped, so anything but eleven letters, digits, hyphens or
    // underscores gives an empty string.
    if (!idPattern.match(videoId).hasMatch())
        return QString();
    QString base = QSettings()
                       .value(QStringLiteral("ui/videoThumbnailBase"), QStringLiteral("https://i.ytimg.com/vi/"))
                       .toString();
    // The base comes from a setting and may lack its final slash.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + videoId + QStringLiteral("/mqdefault.jpg");
}
