#pragma once
// The engine's torrent side behind its Tovaro-typed interface: the libtorrent session and the
// torrent state of each task's record. Included only by the engine's torrent sources (and by
// tests that look into them); no other header of the engine names a libtorrent type.

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class Database;
class DownloadEngine;
class DownloadTask;

namespace lt = libtorrent;

// The torrent state of one task, held by the task's record.
struct TorrentJob {
    // The task's torrent in the session; meaningful while `attached`.
    lt::torrent_handle handle;
    // The task has been added to the session (the handle may have become invalid since).
    bool attached = false;
    // The download limit last read from or set on `limitHandle` (asking libtorrent is a round
    // trip to its thread, at every tick for every torrent); read again for another handle.
    lt::torrent_handle limitHandle;
    int downloadLimit = 0;
    // When the running task was first seen without metadata, on the watchdog clock.
    std::optional<qint64> magnetSeenMs;
    // The arrival of the torrent's metadata has been applied to the task.
    bool metadataApplied = false;
    // A fresh copy of a torrent: the name its metadata brings is made unique in the folder.
    bool uniqueName = false;
    // A magnet added without metadata is held until its name is chosen: it fetches no piece
    // (upload mode) and libtorrent's save folder is `holdFolder`, a private folder beside the
    // task's own, so that nothing lands under a name the task does not keep. The folder is
    // removed once the torrent has moved to the task's folder (or left the session).
    bool held = false;
    QString holdFolder;
    // Paused because the choice skips every file; a choice that wants a file lets it run again.
    bool idleWithoutSelection = false;
    // The choice changed in this event-loop turn; it is saved and acted on once, at the turn's end.
    bool choiceSettling = false;
    // Changes of the choice libtorrent has not confirmed yet (one file_prio_alert each), and when
    // the last was made, or the choice was last found short of what libtorrent counts finished
    // (watchdog clock). Until they are applied a status may mix the old choice with the new, so
    // whether the torrent is finished is not taken from it.
    int choicesApplying = 0;
    qint64 choiceChangedMs = 0;
    // Stepped by the next tick even when libtorrent reports no further change for it (its
    // changed choice has just been applied); a quiet torrent is otherwise stepped only on a
    // reported change (a torrent that joins the session is reported as it starts).
    bool stepDue = false;
    // Where the torrent stands between a check of its data and its completion. A check is asked
    // for by the user, by a start that found one cut short, for a duplicate whose data is gone,
    // and for a finished torrent joined with resume data short of what it wants; libtorrent
    // drops a check asked for while it reads the resume data (or checks already), so the check
    // is issued only once it has read it, and is under way once libtorrent has been seen
    // checking. A torrent that joins without resume data is checked by libtorrent as it joins.
    // Until the check has ended nothing of a status says whether the torrent is finished: a
    // running task shows Resuming, and none is Completed. A torrent libtorrent reports finished
    // is Completed only once what it has is kept: its resume data holding every wanted piece
    // stored, then its wanted files synced (off the GUI thread). A power cut can then not
    // leave a Completed row over data that never reached the disk, and a release cannot lose
    // the last save.
    enum class Phase {
        Settled,      // nothing under way
        CheckAsked,   // a check waits for libtorrent to have read the resume data
        Checking,     // libtorrent checks the data
        AwaitingData, // finished: its resume data asked for
        Flushing,     // finished: its resume data stored, libtorrent's writes being waited for
        Syncing       // finished: its wanted files being synced
    };
    Phase phase = Phase::Settled;
    // Numbers the syncs, so that the answer of an earlier one is not taken for the current.
    quint64 finishingToken = 0;
    // The kept copy of its metadata has been compared with the good metadata in hand this run.
    bool keptInfoChecked = false;
    // The task's name the files of the attached torrent were last renamed to: the renaming as
    // the metadata step sees it in (a torrent added from a .torrent file has had it as it
    // joined) is not worked out again for the same name, which for 100,000 files takes long.
    std::optional<QString> renamedTo;
    // When its resume data was last asked for as a finished or seeding torrent (watchdog clock).
    std::optional<qint64> resumeAskedMs;
    // The resume data asked for when it completed: its save is committed with a sync, so that
    // a power cut does not leave a finished torrent to be checked whole again.
    bool syncNextResume = false;
    // A Completed torrent joined with resume data holding every piece it wants: what is stored
    // is what it has, and libtorrent's wish to save again (raised as the torrent starts) is not
    // followed, until it moves a byte, leaves the finished states, or its choice or names change.
    // Thousands of such torrents join together as a long history starts.
    bool storedCurrent = false;
    // The same torrent of another task is still leaving the session: this one is added once
    // libtorrent has confirmed that (and deleted its files when asked).
    std::optional<lt::info_hash_t> awaitingRemoval;
    // A torrent of many files joins the session on libtorrent's thread (adding it there takes
    // tens of milliseconds the GUI thread need not wait for): until its add_torrent_alert comes
    // it is not attached, and what was found as it was handed over is kept here. A pause, a
    // start or a changed choice meanwhile is applied as it joins.
    struct Joining {
        quint64 ticket = 0;
        bool fromResumeData = false;
        QList<int> choice;
        bool sequential = false;
    };
    std::optional<Joining> joining;
    // The files tab's view of the files' progress, kept so that its refresh does not wait for
    // libtorrent's thread: the metadata of `handle` and each file's bytes as last read, read
    // again on the session's helper thread (`reading` while that read is under way).
    struct FileProgress {
        lt::torrent_handle handle;
        std::shared_ptr<const lt::torrent_info> info;
        std::vector<std::int64_t> bytes;
        bool reading = false;
    };
    mutable FileProgress fileProgress;
};

// The libtorrent session, made on a helper thread: libtorrent's start (which reads the system's
// certificates) takes tens of milliseconds that the GUI thread need not wait for at start-up.
// It reads like a pointer to the session; the first use waits until the session is made. When
// making it on the helper thread failed, the first use tries once more on its own thread; when
// that fails too, the session reads as null from then on (every user checks).
class SessionHolder
{
public:
    using Maker = std::function<std::unique_ptr<lt::session>()>;
    // Runs `maker` on a helper thread.
    void start(Maker maker);
    lt::session *get();
    lt::session *operator->() { return get(); }
    explicit operator bool() { return get() != nullptr; }

private:
    // `maker`'s session, or null with the failure logged.
    static std::unique_ptr<lt::session> make(const Maker &maker);

    Maker m_maker;
    std::future<std::unique_ptr<lt::session>> m_making;
    std::unique_ptr<lt::session> m_session;
};

// The session and what lives exactly as long as it.
class TorrentSession
{
public:
    SessionHolder session;

    // The task of each attached handle (libtorrent's handle equality), so that an alert finds
    // its task without a pass over every task. Kept by the engine where a handle is attached
    // and detached; an entry is trusted only while that task still holds the handle.
    std::unordered_map<lt::torrent_handle, qint64> handleTasks;

    // A torrent asked to leave the session whose removal (and, with its files, deletion) has
    // not been confirmed yet.
    struct PendingRemoval {
        qint64 taskId = 0;
        lt::info_hash_t hashes;
        lt::torrent_handle handle;
        // Held until the deletion of the files is confirmed or has failed.
        bool awaitDelete = false;
        // The folder of a torrent that was still held, removed once the torrent has gone.
        QString holdFolder;
    };
    std::vector<PendingRemoval> pendingRemovals;

    // The torrents handed to libtorrent's thread and not yet confirmed by their add_torrent_alert
    // (the ticket rides in the torrent's user data). A task that left meanwhile leaves its
    // torrent behind in the session, which is then removed; the same torrent of another task
    // waits for that like for any removal.
    struct Join {
        quint64 ticket = 0;
        qint64 taskId = 0;
        lt::info_hash_t hashes;
    };
    std::vector<Join> joins;
    quint64 lastJoinTicket = 0;

    // Statuses popped by alert passes and not yet used by a per-torrent step (a later one of
    // the same task replaces an earlier one).
    std::unordered_map<qint64, lt::torrent_status> statuses;

    // The torrent tasks the progress tick looks at (see DownloadEngine::torrentNeedsLook): the
    // running ones, those whose changed choice is being applied or whose completion is being
    // confirmed, and those with a change to take (a status popped, a choice just applied). An
    // id joins wherever that can begin (attachment, an announced status change, a changed
    // choice, an alert); the tick drops one that needs no look, so that a quiet torrent costs
    // nothing per tick however long the history.
    std::set<qint64> attention;

    // A queued alert pass has been posted by libtorrent's notification and has not run yet.
    std::shared_ptr<std::atomic<bool>> notifyPosted = std::make_shared<std::atomic<bool>>(false);

    // The files tab's figures of a torrent task out of the session, read from its stored resume
    // data (which stays as it is while the torrent is out): kept with the data they come from,
    // so that the tab's refresh parses nothing again.
    struct StoredProgress {
        qint64 taskId = -1;
        QString resumeData;
        std::vector<std::int64_t> bytes;
        std::vector<std::int64_t> sizes;
    };
    StoredProgress storedProgress;

    // Helper threads, a pool for each kind of work, so that none waits behind another. Declared
    // after the session so that they go first: each waits for its work under way while the
    // session still answers.
    // Hands torrents of many files to libtorrent's thread, and writes large metadata beside
    // the rows as torrents join.
    QThreadPool handOvers;
    // Syncs the wanted files of finished torrents, a torrent's files split over several threads
    // (each sync waits for the disk, one file after another would take minutes for thousands).
    QThreadPool completionSyncs;
    // Lists the files of large torrents and reads their progress for the files tab (each read
    // waits for libtorrent's thread).
    QThreadPool fileReads;

    TorrentSession() { completionSyncs.setMaxThreadCount(kCompletionSyncThreads); }
    static constexpr int kCompletionSyncThreads = 8;
};

// The metadata of torrent tasks out of the session as last read in this run, by task id: a tick
// on the page of a paused torrent of 100,000 files must not parse megabytes again. An entry
// names where it was read from (the kept copy's info-hash, or the .torrent file's path, size and
// time) and serves only while that still holds. It goes when the task is removed, when its
// torrent joins the session (libtorrent holds the metadata then, and the join takes it) and when
// its kept copy is written anew. A few tasks at a time: those whose files were just shown.
class StoredInfoCache
{
public:
    // The metadata read for task `id` from `source`; null when none (or another source's).
    std::shared_ptr<const lt::torrent_info> find(qint64 id, const QByteArray &source) const;
    // Hands it out for the session, which may change it (file renames): it leaves the cache.
    std::shared_ptr<lt::torrent_info> take(qint64 id, const QByteArray &source);
    void insert(qint64 id, const QByteArray &source, std::shared_ptr<lt::torrent_info> ti);
    void drop(qint64 id);

private:
    struct Entry {
        QByteArray source;
        std::shared_ptr<lt::torrent_info> ti;
    };
    std::unordered_map<qint64, Entry> m_entries;
    std::vector<qint64> m_order; // oldest first
};

// A torrent task's files listed on a helper thread (see downloadengine_torrentfiles.cpp).
struct ListedTorrentFiles;

// The engine's torrent helpers whose signatures name libtorrent types (a friend of the engine).
struct TorrentOps {
    // Runs `list` on a thread of file reads; its table is handed out by the next
    // torrentFileTable of the task, announced by torrentFilesPrepared.
    static void listFilesElsewhere(DownloadEngine &engine, qint64 taskId, std::function<ListedTorrentFiles()> list);
    // keepTorrentInfo on a hand-over thread, through a connection of its own (the
    // task is in keepingTorrentInfo meanwhile); here when the database has no file.
    static void keepInfoElsewhere(DownloadEngine &engine, qint64 id, std::shared_ptr<const lt::torrent_info> ti,
                                  bool checkKept);
    // The session's settings: libtorrent's seed preset with the program's values and the
    // initial upload cap; with `loopbackOnly` (tests, benchmark) on 127.0.0.1 without discovery
    // and without uTP.
    static lt::settings_pack sessionSettings(int initialCap, bool loopbackOnly);
    // The disk of the sessions made from now on; empty: libtorrent's own. Tests pace its hashing
    // through it.
    static void setSessionDisk(lt::disk_io_constructor_type make);
    // The live task whose attached handle is `handle` (libtorrent's handle equality); -1.
    static qint64 taskIdForHandle(const DownloadEngine &engine, const lt::torrent_handle &handle);
    // The one way the engine starts or stops a handle: auto-management off, a forced recheck
    // when asked, then resume (after clearing an error) or pause.
    static void applyTorrentState(const lt::torrent_handle &handle, bool run, bool recheck);
    // Lets a torrent write again after libtorrent stopped its writes (a full or read-only disk).
    static void endWriteStop(const lt::torrent_handle &handle);
    // Resume data as kept in a task: bencoded, Base64 (standard, padded), Latin-1 text.
    static QString resumeDataText(const lt::add_torrent_params &params);
    // Fresh resume data for the live task of `handle`: kept and its row saved. The metadata of a
    // large torrent is kept once beside the row (see Database::saveTorrentInfo) and then left
    // out of the resume data, which is saved every few seconds while it downloads.
    static void storeResumeData(DownloadEngine &engine, const lt::torrent_handle &handle, lt::add_torrent_params params);
    // libtorrent confirmed a removal (Removed) or the deletion of the files, or its failure
    // (Deleted). True when a pending removal matched.
    enum class PendingEvent { Removed, Deleted };
    static bool forgetPendingRemoval(DownloadEngine &engine, const lt::torrent_handle &handle,
                                     const lt::info_hash_t &hashes, PendingEvent event);
    // Takes a torrent out of the session, with its files when asked.
    static void removeFromSession(DownloadEngine &engine, const lt::torrent_handle &handle, bool deleteFiles);
    // The task's torrent has joined the session as `handle`: attached, renamed and run or
    // stopped as found when it was handed over (`facts`). The failure's text, else empty.
    static QString joinedSession(DownloadEngine &engine, DownloadTask *task, TorrentJob &tj,
                                 const lt::torrent_handle &handle, const TorrentJob::Joining &facts, bool run,
                                 const char *op);
    // Asks for a full check of the task's torrent (see TorrentJob::Phase); the per-torrent step
    // issues it once libtorrent can take it.
    static void askForCheck(DownloadEngine &engine, qint64 id, TorrentJob &tj);
    // Notes in the task and its row whether a check asked for waits to be finished.
    static void storeCheckPending(DownloadEngine &engine, DownloadTask &task, bool pending);
    // Moves the task's check along: issues one asked for once libtorrent has read the torrent's
    // resume data, and ends one under way once libtorrent, seen checking, has finished. True
    // while a check is asked for or under way; false without one, and once it has ended, with
    // `status` then the fresh status it ended on.
    static bool checkUnderWay(DownloadEngine &engine, DownloadTask *task, TorrentJob &tj, lt::torrent_status &status);
    // libtorrent counts the task's torrent finished without file `lacking`, which the task's
    // choice wants: it is handed that choice again (when the task has a choice of its own), or
    // the log says why it waits.
    static void chooseAgain(DownloadEngine &engine, DownloadTask *task, TorrentJob &tj, int lacking);
    // A changed choice was handed to libtorrent: until it confirms it, a status may mix the
    // old choice with the new (see TorrentJob::choicesApplying).
    static void choiceSent(DownloadEngine &engine, qint64 id, TorrentJob &tj);
    // libtorrent's answer to the join of `ticket` (see TorrentJob::joining): the handle, or the
    // error's text.
    static void onTorrentJoined(DownloadEngine &engine, quint64 ticket, const lt::torrent_handle &handle,
                                const QString &error);
    // A join's ticket as the torrent's user data, and back (0 for user data that is none).
    static lt::client_data_t joinTicketData(quint64 ticket);
    static quint64 joinTicketOf(const lt::client_data_t &data);
    // Whether the same torrent is still leaving the session: a removal libtorrent has not yet
    // confirmed, or a torrent still being added for a task that no longer waits for it.
    static bool stillLeaving(const DownloadEngine &engine, const lt::info_hash_t &hashes);
};

namespace torrentdetail {

// The largest .torrent file that is read (libtorrent's own buffer limit).
constexpr qint64 kMaxTorrentFileBytes = 10000000;
// libtorrent's default priority of a file: downloaded.
constexpr int kDefaultPriority = 4;

// Two info-hashes are one torrent when both have v1 and their v1 hashes are equal, or both
// have v2 and their v2 hashes are equal (a hybrid and its v1 magnet link are one torrent).
bool sameTorrent(const lt::info_hash_t &a, const lt::info_hash_t &b);

// A source that begins with "magnet:" (any case).
bool isMagnet(const QString &source);
// "file:" URLs become local paths (any case of the scheme), then native separators.
QString normaliseSource(const QString &source);

// The bytes of a .torrent file: non-empty, at most kMaxTorrentFileBytes, starting with 'd';
// nullopt otherwise.
std::optional<QByteArray> readTorrentFile(const QString &path);
// The parsed torrent of a .torrent file, or null. A reading kept by keepParsedTorrentFile for
// the file as it is now (same size and time) is taken instead of parsing again.
std::shared_ptr<lt::torrent_info> loadTorrentFile(const QString &path);
// The info-hashes (and the name) of a .torrent file: a kept reading is looked at without taking
// it; otherwise the file is parsed, and with `keep` that reading is kept.
std::optional<lt::info_hash_t> torrentFileHashes(const QString &path, std::string *name, bool keep);
// The text that names the .torrent file at `path` as it is now (absolute path, size,
// modification time); empty when it is missing.
QByteArray torrentFileStamp(const QString &path);
// Keeps `ti`, read from the .torrent file named by `stamp` (taken before the reading), for the
// next loadTorrentFile of that file while it is unchanged: the import dialog's reading on a
// helper thread serves the add that follows. A couple of files at a time; thread-safe.
void keepParsedTorrentFile(const QByteArray &stamp, std::shared_ptr<lt::torrent_info> ti);

// Where a torrent's files lie once renamed to the task's name `fileName`: the path inside the
// save folder of every file that is not a pad file, by file index. A torrent of one file gets
// `fileName` with the torrent name's extension unless it already ends with it; in a torrent of
// several files every path under the old root folder moves under `fileName`. No character that
// reorders text on screen reaches a path, and no two files share one: files whose names needed
// no cleaning keep them, and a cleaned name already taken gets " (n)" before its suffix.
struct RenamedFile {
    int index = 0;
    QString path;
    qint64 size = 0;
};
std::vector<RenamedFile> renamedFiles(const lt::torrent_info &ti, const QString &fileName);
// Whether renamedFiles(ti, fileName) leaves every path as the torrent names it: `fileName` is
// empty or the torrent's name, and no path holds a character that reorders text on screen
// (libtorrent gives the files of a torrent distinct paths as it reads it).
bool keepsItsPaths(const lt::torrent_info &ti, const QString &fileName);
// The single-file rule alone: `newName` with the extension of `oldName` unless it ends with it.
QString singleFileName(const QString &oldName, const QString &newName);

// Metadata (the bencoded info dictionary) of at least this many bytes is kept beside the task's
// row instead of in every save of its resume data.
constexpr qsizetype kSeparateInfoBytes = 512 * 1024;
// The text that names a torrent's metadata where it is kept beside the row: the hex v1
// info-hash, or the v2 one of a torrent without v1.
QByteArray infoHashText(const lt::info_hash_t &hashes);
// Keeps the metadata of a large torrent (kSeparateInfoBytes or more) beside the row of task
// `id`, unless it is kept already (with `checkKept`: kept and equal to `ti`'s, so that a damaged
// copy is replaced). True when it is kept there; false for a smaller torrent, without a
// database, or when it could not be written.
bool keepTorrentInfo(Database *db, qint64 id, const lt::torrent_info &ti, bool checkKept);
// The metadata kept beside the row of task `id` when it is that of the torrent `hashes`; null
// otherwise (also without a database).
std::shared_ptr<lt::torrent_info> keptTorrentInfo(Database *db, qint64 id, const lt::info_hash_t &hashes);
// The same from the kept bytes (`info`, the info dictionary) already read: touches no database,
// so that a helper thread can parse them.
std::shared_ptr<lt::torrent_info> parseKeptTorrentInfo(qint64 id, const QByteArray &info, const lt::info_hash_t &hashes);

// What names the kept copy of a torrent's metadata, and a task's .torrent file as it is now, in
// the cache of stored metadata (see StoredInfoCache).
QByteArray keptSource(const lt::info_hash_t &hashes);
QByteArray fileSource(const DownloadTask &task);
// Resume data that holds every piece of the files its priorities want (pad and empty files
// aside). Without the torrent's metadata there is nothing to tell: true.
bool resumeHoldsWantedPieces(const lt::add_torrent_params &params);

// What the per-torrent step reads of a status: the plain fields, with byte counts that include
// the pieces still being fetched. Piece maps, names, folders and the torrent itself are not
// asked for (thousands of torrents are reported at once as a long history joins).
constexpr lt::status_flags_t kStepStatusFlags = lt::torrent_handle::query_accurate_download_counters;
// libtorrent reads the torrent's resume data or checks its files.
bool isChecking(lt::torrent_status::state_t state);
// A fresh status of the torrent says it is finished (not one posted before a change).
bool stillFinished(const lt::torrent_handle &handle);

// A name that only stands in until a magnet's metadata names the task.
bool placeholderTaskName(const QString &name);
// The task's file choice fitted to its torrent once the files are known: one entry per file,
// a missing one wanted (libtorrent's default), pad files skipped (they are never on disk).
void fitChoice(DownloadTask &task, const lt::torrent_info &ti);
// A task's file choice as libtorrent takes it.
std::vector<lt::download_priority_t> priorityVector(const QList<int> &choice);
// The task's file choice skips every file (no choice made wants them all). Meaningful once the
// choice is fitted to the torrent.
bool nothingSelected(const DownloadTask &task);
// The first file that `wanted` (by file index) wants with a piece that is not in `have`; -1
// when `have` holds them all. Pad and empty files aside.
int wantedFileLacking(const lt::file_storage &fs, const lt::typed_bitfield<lt::piece_index_t> &have,
                      const std::function<bool(int)> &wanted);
// Every piece of the files that `wanted` wants is in `have`.
bool holdsWantedPieces(const lt::file_storage &fs, const lt::typed_bitfield<lt::piece_index_t> &have,
                       const std::function<bool(int)> &wanted);
// The private folder a held magnet of task `id` fetches its metadata into, beside `saveDir`.
QString holdFolderFor(const QString &saveDir, qint64 id);
// Removes a hold folder when it holds nothing but empty files and folders (what libtorrent
// creates for a torrent's empty files before any piece is fetched); a folder with data stays.
void removeHoldFolder(const QString &folder);

} // namespace torrentdetail
