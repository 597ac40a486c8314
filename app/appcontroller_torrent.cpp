// AppController: the torrent front door. Routing between the torrent engine and the ordinary
// downloader, cleaning of what the user hands in, the preview cache of fetched .torrent files,
// the watch over .torrent files that are not ready yet, and the details the import dialog shows.

#include "appcontroller.h"

#include "apppaths.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "torrentfiletree.h"
#include "torrentparse.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <utility>

namespace {

// Extensions that always mean an ordinary download, in the order they are tested.
const QStringList &blockedEndings()
{
    // The entries must stay lowercase and keep their leading dot, because isTorrentRoute compares
    // them with lowercased text. The list is built on the first call and shared by later ones.
    static const QStringList endings{
        QStringLiteral(".zip"), QStringLiteral(".rar"), QStringLiteral(".7z"),   QStringLiteral(".exe"),
        QStringLiteral(".msi"), QStringLiteral(".iso"), QStringLiteral(".mp4"),  QStringLiteral(".mkv"),
        QStringLiteral(".mp3"), QStringLiteral(".pdf"), QStringLiteral(".png"),  QStringLiteral(".jpg"),
        QStringLiteral(".jpeg"), QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".html"),
        QStringLiteral(".htm"), QStringLiteral(".txt"), QStringLiteral(".json"), QStringLiteral(".xml")};
    return endings;
}

bool isMagnetText(const QString &text)
{
    return text.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive);
}

bool isWebLink(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// The import window's tree of a torrent's files: every file but the pads of a hybrid torrent,
// which are never on disk (priorities still count them).
QVariantMap importTree(const ParsedTorrent &parsed)
{
    TorrentFileTable files;
    files.reserve(parsed.files.size());
    for (const ParsedTorrentFile &file : parsed.files) {
        if (file.pad)
            continue;
        // The index comes from the parser and is not a running count of the rows kept here. With
        // file 0, pad 1 and file 2, the tree gets indexes 0 and 2, so a choice made in it still
        // points at the right priority. The three lists are parallel and must grow together.
        files.index.append(file.index);
        files.path.append(file.path);
        files.size.append(qreal(file.size));
    }
    return torrentFileTreeMap(buildTorrentFileTree(files, TorrentTreeOrder::ByName));
}

QVariantMap markerMap(const QString &marker)
{
    // The map has the same name, totalSize and tree entries as a real answer, so a reader of those
    // needs no special case, but it has no trackers entry.
    return QVariantMap{{QStringLiteral("name"), marker},
                       {QStringLiteral("totalSize"), QStringLiteral("Unknown")},
                       {QStringLiteral("tree"), torrentFileTreeMap({})}};
}

// These texts travel in the "name" entry of the details, where a real torrent has its name, so
// changing the wording changes what the reader of that map receives.
const QString kInvalidMarker = QStringLiteral("INVALID_TORRENT_CONTENT");
const QString kPreparingMarker = QStringLiteral("Preparing torrent file...");
const QString kWaitingMarker = QStringLiteral("Waiting for download completion...");
const QString kMagnetMarker = QStringLiteral("Retrieving metadata...");

// The last check of the deferred parsing is the sixth.
constexpr int kDeferredParseLastCount = 5;

// The parser refuses larger files without reading them.
constexpr qint64 kParserLimitBytes = 10000000;

// Size and last modification of a file (-1 each when it is missing).
std::pair<qint64, qint64> fileStamp(const QString &path)
{
    // Two stamps of a missing file are equal, so a file that stays missing counts as unchanged,
    // and its appearance counts as a change.
    const QFileInfo info(path);
    if (!info.exists())
        return {-1, -1};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

} // namespace

// Decides by the look of the names and the content type, without opening the file. The order
// matters: magnet first, then the blocked endings, then the signs of a torrent. A link ending in
// ".zip" therefore stays an ordinary download even when its content type is
// application/x-bittorrent.
bool AppController::isTorrentRoute(const QString &filePath, const QString &url, const QString &contentType) const
{
    const QString path = filePath.toLower();
    const QString link = url.toLower();

    // The extension worked out here only feeds the log lines below; the decision is made on the
    // whole lowercased path and link.
    QString extension = QFileInfo(filePath).suffix();
    if (extension.isEmpty())
        extension = QFileInfo(QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded)).suffix();
    extension = extension.toLower();
    if (!extension.isEmpty() && !extension.startsWith(QLatin1Char('.')))
        extension.prepend(QLatin1Char('.'));
    qDebug() << "[ROUTER] File detected:" << filePath;
    qDebug() << "[ROUTER] Extension:" << (extension.isEmpty() ? QStringLiteral("None") : extension);
    qDebug() << "[ROUTER] Content-Type:" << (contentType.isEmpty() ? QStringLiteral("None") : contentType);

    bool torrent = false;
    // A magnet link is a torrent whatever its display name ends with.
    if (isMagnetText(url)) {
        torrent = true;
    } else {
        bool blocked = false;
        for (const QString &ending : blockedEndings()) {
            if (path.endsWith(ending) || link.endsWith(ending) || link.contains(ending + QLatin1Char('?'))
                || link.contains(ending + QLatin1Char('#'))) {
                blocked = true;
                break;
            }
        }
        if (!blocked) {
            torrent = path.endsWith(QLatin1String(".torrent")) || link.endsWith(QLatin1String(".torrent"))
                      || link.contains(QLatin1String(".torrent?")) || link.contains(QLatin1String(".torrent#"))
                      || contentType.contains(QLatin1String("application/x-bittorrent"), Qt::CaseInsensitive);
        }
    }
    qDebug() << (torrent ? "[ROUTER] Routed To: TORRENT_ENGINE" : "[ROUTER] Routed To: HTTP_ENGINE");
    return torrent;
}

QString AppController::cleanTorrentPathOrMagnet(const QString &text) const
{
    // A magnet link goes back untouched, because its percent escapes belong to its parameters and
    // it is not a path whose separators could be converted.
    if (isMagnetText(text))
        return text;
    QString result = text;
    // A file: link is decoded once, by its conversion to a path ("%25" in it is a "%" of the name).
    if (result.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        result = QUrl(result, QUrl::TolerantMode).toLocalFile();
    else if (result.contains(QLatin1Char('%')))
        result = QUrl::fromPercentEncoding(result.toUtf8());
    return QDir::toNativeSeparators(result);
}

QString AppController::torrentPreviewCacheDir() const
{
    // The folder is created on demand, so a caller can start a download into it at once. An empty
    // result means there is no cache folder.
    const QString cache = tovaro::torrentPreviewCacheFolder();
    if (!cache.isEmpty())
        QDir().mkpath(cache);
    return cache;
}

void AppController::setDeferredParseInterval(int ms)
{
    // Zero or a negative value falls back to 1000 ms. With six checks, a watch that never finds
    // its file ready then lasts about six seconds.
    m_deferredParseIntervalMs = ms > 0 ? ms : 1000;
}

bool AppController::isBeingWrittenByLiveTask(const QString &path) const
{
    if (!m_engine)
        return false;
    // Both sides are cleaned so that redundant separators or "." parts do not hide a match. Any
    // status but Completed counts as writing, a paused task included, since its file is not whole
    // yet.
    const QString clean = QDir::cleanPath(path);
    for (const DownloadTask *task : m_engine->liveTasks()) {
        if (task->status != DownloadTask::Completed && QDir::cleanPath(task->fullPath()) == clean)
            return true;
    }
    return false;
}

void AppController::startDeferredParsing(const QString &path, bool afterFailedParse)
{
    // An entry in m_deferredParseAttempts is the mark of a running watch. A second request for the
    // same path changes nothing, not even whether the watch follows a failed parse.
    if (m_deferredParseAttempts.contains(path))
        return;
    m_deferredParseAttempts.insert(path, 0);
    const auto [size, modified] = fileStamp(path);
    m_deferredParseStamps.insert(path, FileStamp{size, modified});
    // The presence of an entry says that the watch follows a failed parse; its value says whether
    // the file has changed since then.
    if (afterFailedParse)
        m_deferredParseAfterFailure.insert(path, false);
    else
        m_deferredParseAfterFailure.remove(path);
    QTimer::singleShot(m_deferredParseIntervalMs, this, [this, path] { checkDeferredParsing(path); });
}

void AppController::endDeferredParsing(const QString &path)
{
    // The three records go together, and the attempts entry must go or no new watch could start
    // for the path. m_deferredParseEnded is left alone because getTorrentDetails still has to take
    // its mark.
    m_deferredParseAttempts.remove(path);
    m_deferredParseStamps.remove(path);
    m_deferredParseAfterFailure.remove(path);
}

void AppController::checkDeferredParsing(const QString &path)
{
    const auto it = m_deferredParseAttempts.constFind(path);
    if (it == m_deferredParseAttempts.constEnd()) {
        endDeferredParsing(path); // taken out by the completion of its download
        return;
    }
    const int count = it.value();

    const auto [size, modified] = fileStamp(path);
    const FileStamp stamp{size, modified};
    const bool changed = stamp != m_deferredParseStamps.value(path);
    m_deferredParseStamps.insert(path, stamp);
    const auto failure = m_deferredParseAfterFailure.find(path);
    if (failure != m_deferredParseAfterFailure.end()) {
        // Once set, this stays set. A file that changed before the first check and rests before
        // the second thus gets past the test below and is examined, instead of being given up as
        // unchanged.
        if (changed)
            failure.value() = true;
        if (!failure.value()) {
            // Unchanged since it failed to parse: that answer stands.
            endDeferredParsing(path);
            return;
        }
    }

    // Ready once it starts a bencoded dictionary and kept its size and time since the last
    // check: a file still being written is not read half-way.
    const bool writing = isBeingWrittenByLiveTask(path);
    bool ready = false;
    if (!writing && !changed) {
        QFile file(path);
        // A missing file can get this far, since its stamp does not change; its size of 0 stops it
        // here.
        if (file.size() > 0 && file.open(QIODevice::ReadOnly)) {
            const QByteArray head = file.read(1024);
            ready = !head.isEmpty() && head.at(0) == 'd';
        }
    }
    if (ready) {
        // The watch ends before the dialog is asked for: getTorrentDetails may want a new watch on
        // the same path, and startDeferredParsing would refuse it while the old entry stood.
        endDeferredParsing(path);
        safeEmitShowTorrentImportDialog(path);
        return;
    }
    if (count >= kDeferredParseLastCount) {
        endDeferredParsing(path);
        // A download still writing the file opens the dialog itself when it completes.
        if (!writing) {
            // The mark must be set before the signal. getTorrentDetails takes it and answers that
            // an empty or unreadable file is invalid; without it, each dialog would start a new
            // watch and each watch would open a new dialog.
            m_deferredParseEnded.insert(path);
            safeEmitShowTorrentImportDialog(path);
        }
        return;
    }
    // The count goes from 0 to 5: the checks that find 0 to 4 may arrange another, and the one
    // that finds 5 is the last.
    m_deferredParseAttempts.insert(path, count + 1);
    QTimer::singleShot(m_deferredParseIntervalMs, this, [this, path] { checkDeferredParsing(path); });
}

void AppController::safeEmitShowTorrentImportDialog(const QString &torrentPathOrMagnet)
{
    // The text may be a path or a link, so it is passed as both. With no content type given, only
    // a magnet prefix or a name ending can let it through.
    if (!isTorrentRoute(torrentPathOrMagnet, torrentPathOrMagnet, QString())) {
        qDebug() << "[ROUTER] showTorrentImportDialog blocked for non-torrent file:" << torrentPathOrMagnet;
        return;
    }
    const QString cleaned = cleanTorrentPathOrMagnet(torrentPathOrMagnet);
    if (isWebLink(cleaned)) {
        qDebug() << "[AppController] safeEmitShowTorrentImportDialog: Routing remote torrent URL to Home downloader:"
                 << cleaned;
        addDownload(cleaned, QString(), QString(), true, QString(), QString(), QString());
        return;
    }
    // The text goes out as it came in, not cleaned; getTorrentDetails does its own cleaning.
    emit showTorrentImportDialog(torrentPathOrMagnet);
}

// Answers at once with either the real details or a marker. When the file is not ready, it starts
// a fetch, a watch or a background reading, which can later ask for the dialog again through
// safeEmitShowTorrentImportDialog, and the details are then requested anew. Small files are parsed
// right here, on the calling thread.
QVariantMap AppController::getTorrentDetails(const QString &torrentPathOrMagnet)
{
    const QString c = cleanTorrentPathOrMagnet(torrentPathOrMagnet);

    if (isWebLink(c)) {
        if (m_engine) {
            for (const DownloadTask *task : m_engine->liveTasks()) {
                // A repeated question about the same link finds the fetch already under way
                // instead of starting a second one.
                if (task->transientFetch && task->url == c) {
                    const QString p = task->fullPath();
                    if (QFileInfo(p).size() > 0)
                        return getTorrentDetails(p);
                    startDeferredParsing(p);
                    return markerMap(kPreparingMarker);
                }
            }
            const QString cache = torrentPreviewCacheDir();
            const QString name = getUniqueFilename(suggestFilename(c), cache);
            const qint64 id = m_engine->addTask(c, name, cache, true, QString(), QString(), true);
            if (id >= 1) {
                const DownloadTask *task = m_engine->taskById(id);
                // The watch has to follow the path the task really writes to; the name asked for
                // serves only when the task cannot be found.
                startDeferredParsing(task ? task->fullPath() : QDir(cache).filePath(name));
            }
        }
        return markerMap(kPreparingMarker);
    }

    if (isMagnetText(c))
        return markerMap(kMagnetMarker);

    // A download still writing the file (its ".part" may be all there is yet).
    if (isBeingWrittenByLiveTask(c)) {
        startDeferredParsing(c);
        return markerMap(kWaitingMarker);
    }
    // The dialog opened at the end of a watch: no second wait.
    const bool watchEnded = m_deferredParseEnded.remove(c);
    // The mark was taken out just above, so it counts for this one answer, and a later question
    // about the same file may start a watch again.
    if (!QFile::exists(c))
        return markerMap(kInvalidMarker);
    if (QFileInfo(c).size() < 1) {
        if (watchEnded)
            return markerMap(kInvalidMarker);
        startDeferredParsing(c);
        return markerMap(kPreparingMarker);
    }

    // A large file is read on a helper thread; the dialog is told again once it is read.
    const ReadTorrent read = m_readTorrents.take(c);
    // The finished reading was taken out of m_readTorrents and is used once, and only if the file
    // still has the size and time it had when the reading began. Otherwise the file is read again.
    const auto [size, modified] = fileStamp(c);
    const bool readNow = read.parsed && read.stamp == FileStamp{size, modified};
    // Files above kParserLimitBytes skip the helper thread, because the parser turns them down at
    // once and the call below costs little.
    if (!readNow && size >= m_backgroundParseBytes && size <= kParserLimitBytes) {
        readTorrentInBackground(c);
        return markerMap(kPreparingMarker);
    }
    ParsedTorrent local;
    if (!readNow)
        local = parseTorrentFileForAdd(c);
    const ParsedTorrent &parsed = readNow ? *read.parsed : local;
    // This comes before the test for failure on purpose: a failed parse also drops the summary
    // remembered from an earlier state of the file.
    rememberTorrentSummary(c, parsed);
    if (!parsed.ok()) {
        // It may still be being written: it is read again once it stops changing.
        if (!watchEnded)
            startDeferredParsing(c, true);
        return markerMap(kInvalidMarker);
    }

    return QVariantMap{{QStringLiteral("name"), parsed.name},
                       {QStringLiteral("totalSize"), DownloadTask::humanSize(parsed.totalSize())},
                       {QStringLiteral("tree"), readNow ? read.tree : importTree(parsed)},
                       {QStringLiteral("trackers"), QVariant(parsed.trackers)}};
}

void AppController::readTorrentInBackground(const QString &path)
{
    if (m_readingTorrents.contains(path))
        return;
    m_readingTorrents.insert(path);
    // The stamp is taken before the reading starts. If the file changes while it is read, the
    // stamp no longer matches in getTorrentDetails and the outdated result is not used.
    const auto [size, modified] = fileStamp(path);
    const FileStamp stamp{size, modified};
    // The start that may follow takes this reading instead of parsing the file again.
    auto read = std::make_shared<ReadTorrent>(ReadTorrent{stamp, nullptr, {}});
    runOnHelperThread(
        [path, read] {
            auto parsed = std::make_shared<ParsedTorrent>(parseTorrentFileForAdd(path));
            if (parsed->ok())
                read->tree = importTree(*parsed);
            read->parsed = std::move(parsed);
        },
        [this, path, read] {
            // The result must be stored before the dialog is asked for, since getTorrentDetails
            // looks for it there and would otherwise begin another reading.
            m_readingTorrents.remove(path);
            m_readTorrents.insert(path, std::move(*read));
            safeEmitShowTorrentImportDialog(path);
        });
}

void AppController::parseOnHelperThread(const QString &path, ParsedTorrent (*parse)(const QString &),
                                        std::function<void(std::shared_ptr<const ParsedTorrent>)> done)
{
    // Both steps share the result without a lock, because done runs only after the thread that
    // filled it has finished.
    auto result = std::make_shared<ParsedTorrent>();
    runOnHelperThread([path, parse, result] { *result = parse(path); },
                      [result, done = std::move(done)] { done(result); });
}

void AppController::runOnHelperThread(std::function<void()> work, std::function<void()> done)
{
    QThread *thread = QThread::create(std::move(work));
    m_autoImportThreads.insert(thread, std::make_shared<std::atomic_bool>(false));
    // With this object as the context, done runs on the controller's own thread, where its members
    // may be changed, and is not called once the controller is gone.
    connect(thread, &QThread::finished, this, [this, thread, done = std::move(done)] {
        m_autoImportThreads.remove(thread);
        done();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread starts only after both connections are made, so even very short work cannot
    // finish unnoticed.
    thread->start(QThread::InheritPriority);
}

// An empty list can mean that there are no trackers, that the file cannot be read, or that a large
// file is still being read. In the last case torrentFileTrackersRead follows with the cleaned
// path, which may differ from the text passed in.
QStringList AppController::torrentFileTrackers(const QString &torrentPath)
{
    const QString c = cleanTorrentPathOrMagnet(torrentPath);
    if (c.isEmpty() || isMagnetText(c) || isWebLink(c))
        return {};
    const auto [size, modified] = fileStamp(c);
    const auto known = m_torrentSummaries.constFind(c);
    const bool knownNow = known != m_torrentSummaries.constEnd() && known->stamp == FileStamp{size, modified};
    if (!knownNow && size >= m_backgroundParseBytes && size <= kParserLimitBytes) {
        const FileStamp stamp{size, modified};
        // A file that failed to parse is not read again until its stamp changes. Otherwise a
        // receiver that asks again on torrentFileTrackersRead would set off reading after reading.
        if (!m_readingSummaries.contains(c) && m_unreadableSummaries.value(c) != stamp) {
            m_readingSummaries.insert(c);
            parseOnHelperThread(c, parseTorrentFile, [this, c, stamp](std::shared_ptr<const ParsedTorrent> parsed) {
                m_readingSummaries.remove(c);
                // The summary is stored before the signal is sent, so a receiver that asks again
                // at once gets the trackers from it.
                rememberTorrentSummary(c, *parsed);
                if (parsed->ok())
                    m_unreadableSummaries.remove(c);
                else
                    m_unreadableSummaries.insert(c, stamp);
                emit torrentFileTrackersRead(c);
            });
        }
        return {};
    }
    const TorrentSummary *summary = torrentSummary(c);
    return summary ? summary->trackers : QStringList();
}

void AppController::rememberTorrentSummary(const QString &path, const ParsedTorrent &parsed) const
{
    if (!parsed.ok()) {
        m_torrentSummaries.remove(path);
        return;
    }
    // A few files at a time: the ones just imported or shown.
    constexpr int kMaxSummaries = 64;
    // A new path arriving when 64 are held empties the whole table, while refreshing a path
    // already in it does not. Pointers from torrentSummary point into this table, so use them
    // before anything else is remembered.
    if (m_torrentSummaries.size() >= kMaxSummaries && !m_torrentSummaries.contains(path))
        m_torrentSummaries.clear();
    const auto [size, modified] = fileStamp(path);
    m_torrentSummaries.insert(path, TorrentSummary{FileStamp{size, modified}, parsed.fileCount(), parsed.trackers});
}

const AppController::TorrentSummary *AppController::torrentSummary(const QString &path) const
{
    // A summary counts only while the file's size and time match; otherwise the file is parsed on
    // the calling thread. The result is null when that parse fails.
    const auto [size, modified] = fileStamp(path);
    const auto known = m_torrentSummaries.constFind(path);
    if (known != m_torrentSummaries.constEnd() && known->stamp == FileStamp{size, modified})
        return &known.value();
    rememberTorrentSummary(path, parseTorrentFile(path));
    const auto read = m_torrentSummaries.constFind(path);
    return read != m_torrentSummaries.constEnd() ? &read.value() : nullptr;
}
