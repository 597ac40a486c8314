/*
 * Makes torrents with random content, seeds them from a local libtorrent session and waits while
 * the engine under test fetches them. The seeder has peer discovery switched off, so a test brings
 * both sides together by offering the seeder's port to the engine. The waits end in
 * waitUnlessFailed(), which gives up as soon as the task fails. Separately, PacedHashing installs
 * a disk whose piece-hash answers pass through a timed queue, its pace being one atomic number
 * shared with the test.
 */
#include "torrenttestutil.h"

#include "downloadengine.h"
#include "downloadtask.h"
#include "torrentsession.h"
#include "testutil.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <iterator>
#include <sstream>

namespace lt = libtorrent;

namespace enginetest {

namespace {

QString hexOf(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
}

QString withName(QString magnet, const QString &displayName)
{
    // Encoding keeps a name from ending the parameter early: "a&b" becomes "dn=a%26b".
    if (!displayName.isEmpty())
        magnet += QStringLiteral("&dn=") + QString::fromLatin1(QUrl::toPercentEncoding(displayName));
    return magnet;
}

} // namespace

QString MadeTorrent::magnetV1(const QString &displayName) const
{
    return withName(QStringLiteral("magnet:?xt=urn:btih:") + hexOf(hashes.v1.to_string()), displayName);
}

QString MadeTorrent::magnetHybrid(const QString &displayName) const
{
    // btmh carries a multihash: hex 12 names SHA2-256 and hex 20 its length of 32 bytes, so these
    // four digits must stand before the v2 hash.
    return withName(QStringLiteral("magnet:?xt=urn:btih:") + hexOf(hashes.v1.to_string())
                        + QStringLiteral("&xt=urn:btmh:1220") + hexOf(hashes.v2.to_string()),
                    displayName);
}

// The path is relative to sourceFolder, as makeTorrent() lists it in files, with the root folder
// included. A file that cannot be opened gives the same empty array as an empty one.
QByteArray MadeTorrent::content(const QString &path) const
{
    QFile file(QDir(sourceFolder).filePath(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MadeTorrent makeTorrent(const QString &sourceFolder, const QString &torrentPath, const QString &rootName,
                        const QList<std::pair<QString, qint64>> &files, int pieceSize,
                        const QList<QString> &trackers)
{
    MadeTorrent made;
    made.sourceFolder = sourceFolder;
    made.torrentPath = torrentPath;
    lt::file_storage fs;
    const bool single = files.size() == 1;
    for (const auto &[path, size] : files) {
        // A lone file is the torrent's root itself and rootName goes unused; with rootName "set",
        // "a.bin" and "b.bin" become "set/a.bin" and "set/b.bin".
        const QString inside = single ? path : rootName + QLatin1Char('/') + path;
        const QString full = QDir(sourceFolder).filePath(inside);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Whole 32-bit words, rounded up: 7 bytes need (7 + 3) / 4 = 2 words, of which the write
        // takes the first 7 bytes.
        std::vector<quint32> words(std::size_t((size + 3) / 4));
        QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
        file.write(reinterpret_cast<const char *>(words.data()), size);
        // Closing flushes the data, which set_piece_hashes() below reads back from disk.
        file.close();
        fs.add_file(inside.toStdString(), size);
        made.files.append(inside);
    }
    lt::create_torrent ct(fs, pieceSize);
    int tier = 0;
    for (const QString &tracker : trackers)
        ct.add_tracker(tracker.toStdString(), tier++);
    lt::set_piece_hashes(ct, sourceFolder.toStdString());
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), ct.generate());
    QFile out(torrentPath);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(buffer.data(), qsizetype(buffer.size()));
    out.close();
    // Parsed from the same bytes that went to the file, so hashes and name are what a reader of
    // the .torrent gets; bytes that do not parse throw here.
    const lt::torrent_info ti(lt::span<const char>(buffer.data(), qsizetype(buffer.size())), lt::from_span);
    made.hashes = ti.info_hashes();
    made.name = QString::fromStdString(ti.name());
    return made;
}

TorrentSeeder::TorrentSeeder()
{
    lt::settings_pack pack;
    // Port 0 lets the system pick a free one, so several seeders can run side by side; port()
    // tells which it became.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    m_session = std::make_unique<lt::session>(lt::session_params(pack));
}

TorrentSeeder::~TorrentSeeder() = default;

void TorrentSeeder::seed(const MadeTorrent &torrent)
{
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(torrent.torrentPath.toStdString());
    params.save_path = torrent.sourceFolder.toStdString();
    // Seed mode takes the files as complete without checking them at the start, so they must still
    // be as makeTorrent() wrote them.
    params.flags |= lt::torrent_flags::seed_mode;
    // Both flags are set by default; a paused, auto-managed torrent would wait for the session's
    // queue to start it.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    m_session->add_torrent(std::move(params));
}

MadeTorrent TorrentSeeder::seedNew(const QString &folder, const QString &name, int files, qint64 baseSize)
{
    QList<std::pair<QString, qint64>> list;
    // Sizes grow by 7 bytes per file: three files from 1000 get 1000, 1007 and 1014 bytes.
    for (int i = 0; i < files; ++i)
        list.append({files == 1 ? name + QStringLiteral(".bin") : QStringLiteral("f%1.bin").arg(i), baseSize + i * 7});
    const QDir dir(folder);
    const MadeTorrent made = makeTorrent(dir.filePath(QStringLiteral("src-") + name),
                                         dir.filePath(name + QStringLiteral(".torrent")), name, list);
    seed(made);
    return made;
}

int TorrentSeeder::port() const
{
    return m_session->listen_port();
}

bool TorrentSeeder::connectTo(DownloadEngine &engine, qint64 taskId) const
{
    // The task takes its handle once its torrent has joined the session.
    QString why;
    return waitUnlessFailed(engine, taskId, [&] {
        return engine.connectTorrentPeer(taskId, QStringLiteral("127.0.0.1"), port());
    }, &why);
}

bool TorrentSeeder::offerUntil(DownloadEngine &engine, qint64 taskId, const std::function<bool()> &done,
                               QString *why) const
{
    // An offer made while the torrent is being checked may be turned away: it is made again.
    return waitUnlessFailed(engine, taskId, [&] {
        engine.connectTorrentPeer(taskId, QStringLiteral("127.0.0.1"), port());
        return done();
    }, why);
}

bool TorrentSeeder::offerUntilCompleted(DownloadEngine &engine, qint64 taskId, QString *why) const
{
    return offerUntil(engine, taskId, [&] {
        // Looked up anew at each poll, because the task may leave the engine; one that has left
        // cannot count as Completed, and the wait then runs to its timeout.
        const DownloadTask *task = engine.taskById(taskId);
        return task && task->status == DownloadTask::Completed;
    }, why);
}

qint64 TorrentSeeder::uploaded(const MadeTorrent &torrent) const
{
    // get_best() prefers the v2 hash, cut to 20 bytes, over v1. A result of -1 means that this
    // seeder does not hold the torrent, 0 that it has sent no content yet.
    const lt::torrent_handle handle = m_session->find_torrent(torrent.hashes.get_best());
    return handle.is_valid() ? handle.status().total_payload_upload : -1;
}

namespace {

// A task's status and error as a test's message tells them.
QString statusOf(const DownloadTask &task)
{
    // Indexed by the status value, so the order must follow DownloadTask::Status; a value past the
    // end is written as a number.
    static const char *const names[] = {"Queued",   "Preparing", "Downloading", "Paused",    "Reconnecting",
                                        "Resuming", "Merging",   "Completed",   "Failed",    "Cancelled"};
    const QString name = task.status >= 0 && task.status < int(std::size(names)) ? QString::fromLatin1(names[task.status])
                                                                                 : QString::number(task.status);
    return QStringLiteral("task %1 is %2: \"%3\"").arg(task.id).arg(name, task.errorMessage);
}

} // namespace

bool waitUnlessFailed(const DownloadEngine &engine, qint64 taskId, const std::function<bool()> &done, QString *why)
{
    QString failure;
    const bool met = QTest::qWaitFor([&] {
        // done() is asked first, so a condition that is met counts as success even if the task has
        // failed.
        if (done())
            return true;
        const DownloadTask *task = engine.taskById(taskId);
        if (task && task->status == DownloadTask::Failed) {
            // Returning true only stops the polling; a text in failure is what marks the wait as
            // lost. It is taken now because the task may be gone afterwards.
            failure = statusOf(*task);
            return true;
        }
        return false;
    }, testutil::kEventTimeoutMs);
    if (met && failure.isEmpty())
        return true;
    if (why) {
        const DownloadTask *task = engine.taskById(taskId);
        *why = !failure.isEmpty() ? failure
            : task ? QStringLiteral("timed out; ") + statusOf(*task)
                   : QStringLiteral("timed out; task %1 is not live").arg(taskId);
    }
    return false;
}

namespace {

// Hands out the answers to piece hashes one per pace, reading the pace before each (so that a
// longer pace holds back even the answers already waiting). Lives on the session's network
// thread, where libtorrent takes the answers.
struct HashPacer : std::enable_shared_from_this<HashPacer> {
    HashPacer(lt::io_context &ioc, std::shared_ptr<std::atomic<int>> pace) : timer(ioc), pace(std::move(pace)) {}

    void hold(std::function<void()> answer)
    {
        // Without a pace an answer passes at once, even ahead of those still queued. After stop()
        // nothing may be queued any more, as no timer would release it.
        if (stopped || pace->load() <= 0) {
            answer();
            return;
        }
        held.push_back(std::move(answer));
        // Only one wait runs at a time: arming the timer again would cancel the running one.
        if (!pumping)
            pump();
    }

    void pump()
    {
        pumping = !held.empty();
        if (!pumping)
            return;
        // At a pace of 2000, three waiting answers leave after about 2, 4 and 6 ms. A new pace
        // counts from the next wait, not the running one; max() covers a negative pace set while
        // answers are held.
        timer.expires_after(std::chrono::microseconds(std::max(pace->load(), 0)));
        timer.async_wait([self = shared_from_this()](const boost::system::error_code &error) {
            // A wait that had already ended when stop() cancelled the timer arrives without an
            // error, hence the look at stopped too.
            if (error || self->stopped || self->held.empty())
                return;
            // Taken out of the queue before it is called, because the answer may lead to another
            // hold(); pumping is still true then, so no second wait is started.
            std::function<void()> answer = std::move(self->held.front());
            self->held.pop_front();
            answer();
            self->pump();
        });
    }

    // At the session's end every answer held back is given.
    void stop()
    {
        stopped = true;
        timer.cancel();
        while (!held.empty()) {
            // post() does not run an answer inside this call: the io_context runs them later, in
            // the order they were queued.
            boost::asio::post(timer.get_executor(), std::move(held.front()));
            held.pop_front();
        }
    }

    boost::asio::steady_timer timer;
    // Written by the test and read on the network thread, hence atomic; shared, so neither side
    // has to outlive the other.
    std::shared_ptr<std::atomic<int>> pace;
    std::deque<std::function<void()>> held;
    bool pumping = false;
    bool stopped = false;
};

// libtorrent's own disk, with the answers to piece hashes paced.
class PacedDisk final : public lt::disk_interface
{
public:
    PacedDisk(lt::io_context &ioc, const lt::settings_interface &settings, lt::counters &counters,
              std::shared_ptr<std::atomic<int>> pace)
        : m_inner(lt::default_disk_io_constructor(ioc, settings, counters))
        , m_pacer(std::make_shared<HashPacer>(ioc, std::move(pace)))
    {
    }

    lt::storage_holder new_torrent(const lt::storage_params &p, const std::shared_ptr<void> &torrent) override
    {
        return m_inner->new_torrent(p, torrent);
    }
    void remove_torrent(lt::storage_index_t s) override { m_inner->remove_torrent(s); }
    void async_read(lt::storage_index_t s, const lt::peer_request &r,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error &)> h,
                    lt::disk_job_flags_t f) override
    {
        m_inner->async_read(s, r, std::move(h), f);
    }
    bool async_write(lt::storage_index_t s, const lt::peer_request &r, const char *buf,
                     std::shared_ptr<lt::disk_observer> o, std::function<void(const lt::storage_error &)> h,
                     lt::disk_job_flags_t f) override
    {
        return m_inner->async_write(s, r, buf, std::move(o), std::move(h), f);
    }
    void async_hash(lt::storage_index_t s, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                    lt::disk_job_flags_t f,
                    std::function<void(lt::piece_index_t, const lt::sha1_hash &, const lt::storage_error &)> h) override
    {
        // The hashing itself runs at full speed; only the report of its result is held back. The
        // callback shares ownership of the pacer, so it stays valid even if this disk is gone
        // first.
        m_inner->async_hash(s, piece, v2, f,
                            [pacer = m_pacer, h = std::move(h)](lt::piece_index_t p, const lt::sha1_hash &hash,
                                                                const lt::storage_error &e) {
                                // Hash and error arrive as references that need not outlive this
                                // callback, so the held answer keeps copies.
                                pacer->hold([h, p, hash, e] { h(p, hash, e); });
                            });
    }
    void async_hash2(lt::storage_index_t s, lt::piece_index_t piece, int offset, lt::disk_job_flags_t f,
                     std::function<void(lt::piece_index_t, const lt::sha256_hash &, const lt::storage_error &)> h) override
    {
        // Hashes of single v2 blocks are not paced, only the answers for whole pieces.
        m_inner->async_hash2(s, piece, offset, f, std::move(h));
    }
    void async_move_storage(lt::storage_index_t s, std::string p, lt::move_flags_t f,
                            std::function<void(lt::status_t, const std::string &, const lt::storage_error &)> h) override
    {
        m_inner->async_move_storage(s, std::move(p), f, std::move(h));
    }
    void async_release_files(lt::storage_index_t s, std::function<void()> h) override
    {
        m_inner->async_release_files(s, std::move(h));
    }
    void async_check_files(lt::storage_index_t s, const lt::add_torrent_params *resume,
                           lt::aux::vector<std::string, lt::file_index_t> links,
                           std::function<void(lt::status_t, const lt::storage_error &)> h) override
    {
        m_inner->async_check_files(s, resume, std::move(links), std::move(h));
    }
    void async_stop_torrent(lt::storage_index_t s, std::function<void()> h) override
    {
        m_inner->async_stop_torrent(s, std::move(h));
    }
    void async_rename_file(lt::storage_index_t s, lt::file_index_t index, std::string name,
                           std::function<void(const std::string &, lt::file_index_t, const lt::storage_error &)> h) override
    {
        m_inner->async_rename_file(s, index, std::move(name), std::move(h));
    }
    void async_delete_files(lt::storage_index_t s, lt::remove_flags_t options,
                            std::function<void(const lt::storage_error &)> h) override
    {
        m_inner->async_delete_files(s, options, std::move(h));
    }
    void async_set_file_priority(lt::storage_index_t s, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
                                 std::function<void(const lt::storage_error &,
                                                    lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> h) override
    {
        m_inner->async_set_file_priority(s, std::move(prio), std::move(h));
    }
    void async_clear_piece(lt::storage_index_t s, lt::piece_index_t index, std::function<void(lt::piece_index_t)> h) override
    {
        m_inner->async_clear_piece(s, index, std::move(h));
    }
    void update_stats_counters(lt::counters &c) const override { m_inner->update_stats_counters(c); }
    std::vector<lt::open_file_state> get_status(lt::storage_index_t s) const override { return m_inner->get_status(s); }
    void abort(bool wait) override
    {
        // Stopped first, so answers the inner disk still gives while shutting down go straight
        // through hold() instead of into a queue that nothing empties.
        m_pacer->stop();
        m_inner->abort(wait);
    }
    void submit_jobs() override { m_inner->submit_jobs(); }
    void settings_updated() override { m_inner->settings_updated(); }

private:
    std::unique_ptr<lt::disk_interface> m_inner;
    std::shared_ptr<HashPacer> m_pacer;
};

} // namespace

PacedHashing::PacedHashing(int pieceMicroseconds)
    : m_pace(std::make_shared<std::atomic<int>>(pieceMicroseconds))
{
    // The factory captures the shared pace, not this object, so a disk that outlives it still
    // reads a valid number. At a pace of 50000, at most about 20 piece hashes a second are
    // answered.
    TorrentOps::setSessionDisk([pace = m_pace](lt::io_context &ioc, const lt::settings_interface &settings,
                                               lt::counters &counters) -> std::unique_ptr<lt::disk_interface> {
        return std::make_unique<PacedDisk>(ioc, settings, counters, pace);
    });
}

PacedHashing::~PacedHashing()
{
    // Disks already built keep their pacer and the last pace set.
    TorrentOps::setSessionDisk({});
}

void PacedHashing::setPace(int pieceMicroseconds)
{
    // Zero or less ends the pacing: new answers pass at once, and the held ones follow with no
    // added wait between them.
    m_pace->store(pieceMicroseconds);
}

} // namespace enginetest
