// tovaro-tasklist-state: writes a task database for the task-list benchmarks into the
// application data folder the environment names (XDG_DATA_HOME, HOME), through the store.
//
//   tovaro-tasklist-state [--count N] [--unfinished U] [--seed S] [--real-torrents]
//
// N tasks (default 100000) with ids 1..N and creation times over the last three years in id
// order; U of them (default 1000, spread over the whole range) unfinished: paused, or queued
// in a queue; the rest finished: completed, some failed or cancelled. 60 % are direct
// downloads, 30 % queue tasks (some grouped as playlists), 10 % torrents. Names, links, sizes
// and folders look like a real user's. The same seed gives the same database. The program
// refuses to touch a folder that already holds a database.
//
// A completed torrent is a magnet with a random info-hash and nothing else, unless
// --real-torrents is given: then each completed torrent is one as a user's history holds it,
// ready to seed at the next start. Its one small file (1-16 KiB, one piece) lies in its folder
// under its name (which carries the task id, so that no two share a file), the row's sizes are
// the file's, its link is the magnet of its real info-hash and its resume data is what the
// engine stores: libtorrent's resume data with the metadata and every piece had, in base64.
// The rest of the history is the same as without the flag.

#include "database.h"
#include "downloadtask.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <random>

namespace lt = libtorrent;

namespace {

// The names the application runs under, so that the application finds the database.
const char OrganisationName[] = "VodarideDovurir";
const char ApplicationName[] = "Tovaro";

// Names, sizes and the random choices in main draw on the one generator held here, so the order of
// calls is part of the result: adding, dropping or moving a single draw changes what later tasks
// look like for a given seed.
class NameMaker
{
public:
    explicit NameMaker(quint64 seed)
        : rng(seed)
    {
    }

    // What a generated task is built from. The name is raw: main sanitizes it for the row. The
    // host stays empty for torrents, whose link is a magnet, and the size is in bytes.
    struct File {
        QString name;
        QString host;
        QString folder; // category folder under the downloads folder
        qint64 size = 0;
    };

    // Both ends of the distribution are inclusive, hence n - 1: below(10) yields 0 to 9. n must be
    // at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // The draw lies between 0 and 1, so chance(0.3) comes true about three times in ten. It uses
    // up a draw whatever the outcome.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    // Takes the array by reference so that its length is deduced; a list can grow without a count
    // to update, though a new length changes which entries a seed picks.
    template<size_t N>
    QString pick(const char *const (&list)[N])
    {
        return QString::fromUtf8(list[below(int(N))]);
    }
    // A size around `median` bytes, spread like real files (log-normal).
    qint64 sizeAround(double median, double spread = 0.9)
    {
        // A log-normal distribution has its median at the exponential of its first parameter, so
        // the logarithm puts half of the sizes below `median`. With 900e6 and a spread of 0.5,
        // about two thirds fall between 546 MB and 1.48 GB.
        std::lognormal_distribution<double> d(std::log(median), spread);
        // Rounds down to whole bytes but never to zero, so that a task's total can be divided by
        // and a partial amount stays below it.
        return std::max<qint64>(1, qint64(d(rng)));
    }
    // One draw per digit, with leading zeros kept, so the text has exactly `digits` characters.
    QString hex(int digits)
    {
        static const char alphabet[] = "0123456789abcdef";
        QString text;
        for (int i = 0; i < digits; ++i)
            text += QLatin1Char(alphabet[below(16)]);
        return text;
    }
    // Gives versions from 1.0.0 to 12.19.9; only the first number starts at one.
    QString version() { return QStringLiteral("%1.%2.%3").arg(below(12) + 1).arg(below(20)).arg(below(10)); }

    // Describes a file fetched over HTTPS, for queue tasks as well as direct ones. Each kind pairs
    // a name pattern with the category folder and a size typical for it.
    File directFile()
    {
        static const char *const shows[] = {"The.Long.Way.Home", "Northern.Lights", "City.of.Glass", "Deep.Water",
                                            "Quiet.Hours", "Kitchen.Stories", "Mountain.Roads", "The.Archive"};
        static const char *const films[] = {"Big Buck Bunny", "Sintel", "Tears of Steel", "Elephants Dream",
                                            "Cosmos Laundromat", "Spring", "Agent 327", "Caminandes"};
        static const char *const software[] = {"libreoffice", "gimp", "inkscape", "blender", "krita", "audacity",
                                               "vlc", "firefox", "thunderbird", "obs-studio", "kdenlive", "darktable"};
        static const char *const distros[] = {"debian-12.5.0-amd64-netinst", "ubuntu-24.04-desktop-amd64",
                                              "fedora-workstation-40-x86_64", "archlinux-2024.06.01-x86_64",
                                              "linuxmint-21.3-cinnamon-64bit", "kali-linux-2024.2-installer-amd64"};
        static const char *const docs[] = {"Annual Report", "Invoice", "Bank Statement", "Lecture Notes",
                                           "Research Paper", "User Manual", "Meeting Minutes", "Tax Return",
                                           "Project Proposal", "Course Syllabus"};
        static const char *const artists[] = {"Nora Vale", "The Paper Kites", "Atlas Sound", "Mira Lenz",
                                              "Blue Harbor", "Jonas Eld", "Field Notes", "Sofia Brandt"};
        static const char *const songs[] = {"Evening Tide", "Lanterns", "Small Hours", "Northbound",
                                            "Glass Houses", "Summer Static", "Slow Light", "Paper Moon"};
        static const char *const hosts[] = {"downloads.example.org", "cdn.example.net", "mirror.example.com",
                                            "files.example.io", "media.example.org", "static.example.net"};
        File f;
        f.host = pick(hosts);
        // Nine equally likely kinds: 0 to 7 have their own case and 8 falls to the default. A new
        // case needs a larger bound here, or it is never reached.
        switch (below(9)) {
        case 0:
            // Season and episode are padded to two digits: season 3, episode 7 becomes S03E07.
            f.name = QStringLiteral("%1.S%2E%3.%4.WEB-DL.x264.mkv")
                         .arg(pick(shows))
                         .arg(below(6) + 1, 2, 10, QLatin1Char('0'))
                         .arg(below(12) + 1, 2, 10, QLatin1Char('0'))
                         .arg(chance(0.5) ? QStringLiteral("1080p") : QStringLiteral("720p"));
            f.folder = QStringLiteral("Videos");
            f.size = sizeAround(900e6, 0.5);
            break;
        case 1:
            // The year runs from 2006 to 2023.
            f.name = QStringLiteral("%1 (%2) %3.mp4")
                         .arg(pick(films))
                         .arg(2006 + below(18))
                         .arg(chance(0.3) ? QStringLiteral("2160p") : QStringLiteral("1080p"));
            f.folder = QStringLiteral("Videos");
            f.size = sizeAround(1.5e9, 0.6);
            break;
        case 2:
            f.name = QStringLiteral("%1-%2-linux-x86_64.tar.gz").arg(pick(software), version());
            f.folder = QStringLiteral("Compressed");
            f.size = sizeAround(80e6);
            break;
        case 3:
            f.name = QStringLiteral("%1-%2-setup-x64.exe").arg(pick(software), version());
            f.folder = QStringLiteral("Programs");
            f.size = sizeAround(60e6);
            break;
        case 4:
            f.name = QStringLiteral("%1.iso").arg(pick(distros));
            f.folder = QStringLiteral("Programs");
            f.size = sizeAround(2.5e9, 0.4);
            break;
        case 5:
            // The year runs from 2019 to 2024, and the number always has four digits, 1000 to
            // 9999.
            f.name = QStringLiteral("%1 %2-%3.pdf")
                         .arg(pick(docs))
                         .arg(2019 + below(6))
                         .arg(below(9000) + 1000);
            f.folder = QStringLiteral("Documents");
            f.size = sizeAround(1.2e6);
            break;
        case 6:
            f.name = QStringLiteral("%1 - %2.%3").arg(pick(artists), pick(songs),
                                                        chance(0.7) ? QStringLiteral("mp3") : QStringLiteral("flac"));
            f.folder = QStringLiteral("Music");
            f.size = sizeAround(8e6, 0.5);
            break;
        case 7:
            // The day is 0 to 1999 days after the first of January 2019, so the last possible one
            // is 20240622. The number is padded to six digits: 42 becomes 000042.
            f.name = QStringLiteral("IMG_%1_%2.jpg")
                         .arg(QDate(2019, 1, 1).addDays(below(2000)).toString(QStringLiteral("yyyyMMdd")))
                         .arg(below(240000), 6, 10, QLatin1Char('0'));
            f.folder = QStringLiteral("Pictures");
            f.size = sizeAround(3.5e6, 0.5);
            break;
        default:
            f.name = QStringLiteral("backup-%1-%2.zip").arg(pick(software), hex(8));
            f.folder = QStringLiteral("Compressed");
            f.size = sizeAround(300e6);
            break;
        }
        return f;
    }

    // Describes a torrent by name, folder and size; main adds the magnet link. With so few base
    // names, many torrents share one, which is why a real file needs the task id in its name.
    File torrent()
    {
        static const char *const names[] = {"Big Buck Bunny 1080p", "Sintel 4K", "Open Movie Collection",
                                            "ubuntu-24.04-desktop-amd64.iso", "debian-12.5.0-amd64-DVD-1.iso",
                                            "Creative Commons Music Pack", "Wikipedia Dump enwiki-20240601",
                                            "Public Domain Audiobooks Vol. 3", "NASA Earth Imagery 2023"};
        File f;
        f.name = pick(names);
        // The six digits are drawn only when the tag is added, so torrents use up differing
        // numbers of draws.
        if (chance(0.4))
            f.name += QStringLiteral(" [%1]").arg(hex(6));
        f.folder = QStringLiteral("Torrents");
        f.size = sizeAround(3e9, 0.8);
        return f;
    }

    // Public because main also draws from it directly, for 64-bit ids and for fractions that
    // below() cannot give.
    std::mt19937_64 rng;
};

QString downloadsFolder(const QString &category)
{
    // Looked up on the first call and reused for each later task. This only builds a path; the
    // folder itself is made in makeSeedingTorrent, when a file has to go there.
    static const QString base =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(QStringLiteral("Tovaro"));
    return QDir(base).filePath(category);
}

// The file of a completed torrent: `name` with the task id before its extension.
QString uniqueTorrentFileName(const QString &name, qint64 id)
{
    // Without a dot this is -1, and the test below stops at its first condition before any
    // character is read.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The last dot starts an extension only if it is not the first character, at most four
    // characters follow it and the first of them is no digit. "debian-12.5.0-amd64-DVD-1.iso"
    // passes with ".iso"; the same name followed by " [a1b2c3]" has 13 characters from the dot on
    // and counts as having none.
    const bool extension = dot > 0 && name.size() - dot <= 5 && !name.at(dot + 1).isDigit();
    const QString mark = QStringLiteral(" (%1)").arg(id);
    // For id 42, "ubuntu-24.04-desktop-amd64.iso" becomes "ubuntu-24.04-desktop-amd64 (42).iso",
    // while "Sintel 4K" becomes "Sintel 4K (42)".
    return extension ? name.left(dot) + mark + name.mid(dot) : name + mark;
}

// Turns a completed torrent task into one that seeds at the next start (see the header):
// writes its file, makes its torrent and fills the row. False (with a message) on failure.
bool makeSeedingTorrent(DownloadTask &task, std::mt19937_64 &rng)
{
    // Also the upper limit of the file size below, which is what keeps each torrent to one piece.
    // BitTorrent v2 allows no smaller piece.
    constexpr int kPieceSize = 16 * 1024;
    const qint64 size = std::uniform_int_distribution<qint64>(1024, kPieceSize)(rng);
    // Renamed before anything else, since the file on disk, the torrent's own name and the magnet
    // link must all carry the same name for the data to be found.
    task.filename = uniqueTorrentFileName(task.filename, task.id);
    if (!QDir().mkpath(task.savePath)) {
        std::fprintf(stderr, "tovaro-tasklist-state: cannot make %s\n", qPrintable(task.savePath));
        return false;
    }
    // Left uninitialized because the loop sets every byte, each from the low eight bits of its own
    // draw.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(rng() & 0xff);
    QFile file(QDir(task.savePath).filePath(task.filename));
    // A short write counts as a failure too: the torrent below is declared with the full size.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != size) {
        std::fprintf(stderr, "tovaro-tasklist-state: cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    // Closed before hashing, because QFile buffers writes and libtorrent reads the file again
    // through its path; bytes still in the buffer would be missing from the hashes.
    file.close();

    // The libtorrent calls here report errors by throwing. The link, resume data and byte counts
    // of the task are set only after the last of them, so a failure leaves those fields as they
    // were.
    try {
        lt::file_storage files;
        files.add_file(task.filename.toStdString(), size);
        lt::create_torrent maker(files, kPieceSize);
        // Takes the folder that holds the file, not the file: the name comes from the file storage
        // above.
        lt::set_piece_hashes(maker, task.savePath.toStdString());
        std::vector<char> torrent;
        lt::bencode(std::back_inserter(torrent), maker.generate());

        lt::add_torrent_params params;
        // The torrent is encoded and parsed back because resume data needs a complete
        // torrent_info, with its metadata and hashes, rather than the creator's state.
        params.ti = std::make_shared<lt::torrent_info>(torrent, lt::from_span);
        params.info_hashes = params.ti->info_hashes();
        params.name = params.ti->name();
        params.save_path = task.savePath.toStdString();
        // Marks all pieces as present, so that the resume data describes a finished download.
        params.have_pieces.resize(params.ti->num_pieces(), true);
        params.file_priorities.assign(std::size_t(params.ti->num_files()), lt::default_priority);
        // Saved while it seeded: running, not auto-managed.
        params.flags = lt::torrent_flags::update_subscribe | lt::torrent_flags::apply_ip_filter;
        // Keeps the share ratio of the generated task while its size shrinks to the real file's.
        // With a total of 3,000,000,000, an upload of 4,500,000,000 and a file of 8192 bytes, this
        // gives 12288. It must be computed before the task's totals are overwritten below.
        const qint64 uploaded = task.totalBytes > 0 ? qint64(double(size) * double(task.uploadedBytes)
                                                             / double(task.totalBytes))
                                                    : 0;
        params.total_downloaded = size;
        params.total_uploaded = uploaded;
        params.added_time = std::time_t(task.createdAt.toSecsSinceEpoch());
        params.completed_time = std::time_t(task.completedAt.toSecsSinceEpoch());
        const std::vector<char> resume = lt::write_resume_data_buf(params);

        // The hash comes as 20 raw bytes, which toHex turns into the 40 digits of a magnet link.
        const std::string v1 = params.info_hashes.v1.to_string();
        // One arg call fills both places in a single pass, so escapes such as %20 in the encoded
        // name are not mistaken for place markers.
        task.url = QStringLiteral("magnet:?xt=urn:btih:%1&dn=%2")
                       .arg(QString::fromLatin1(QByteArray(v1.data(), qsizetype(v1.size())).toHex()),
                            QString::fromUtf8(QUrl::toPercentEncoding(task.filename)));
        // The resume data is binary and may hold zero bytes, while the field is text.
        task.resumeData = QString::fromLatin1(QByteArray(resume.data(), qsizetype(resume.size())).toBase64());
        task.totalBytes = size;
        task.downloadedBytes = size;
        task.uploadedBytes = uploaded;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tovaro-tasklist-state: cannot make the torrent of %s: %s\n",
                     qPrintable(file.fileName()), e.what());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(OrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a task database for the task-list benchmarks."));
    parser.addHelpOption();
    const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("Number of tasks."),
                                         QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption unfinishedOption(QStringLiteral("unfinished"), QStringLiteral("Unfinished tasks."),
                                              QStringLiteral("U"), QStringLiteral("1000"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed."), QStringLiteral("S"),
                                        QStringLiteral("1"));
    const QCommandLineOption realTorrentsOption(
        QStringLiteral("real-torrents"), QStringLiteral("Completed torrents with their files and resume data."));
    parser.addOptions({countOption, unfinishedOption, seedOption, realTorrentsOption});
    parser.process(app);

    bool ok1 = false;
    bool ok2 = false;
    bool ok3 = false;
    // The flags tell a real 0 from text that is no number, for which the conversion also returns
    // 0.
    const qint64 count = parser.value(countOption).toLongLong(&ok1);
    const qint64 unfinished = parser.value(unfinishedOption).toLongLong(&ok2);
    const quint64 seed = parser.value(seedOption).toULongLong(&ok3);
    // More unfinished tasks than ids would keep the loop that picks them running forever. A count
    // of 0 is allowed: it forces `unfinished` to 0 as well, so no draw is made from an empty
    // range.
    if (!ok1 || !ok2 || !ok3 || count < 0 || unfinished < 0 || unfinished > count) {
        std::fprintf(stderr, "tovaro-tasklist-state: bad --count, --unfinished or --seed\n");
        return 2;
    }

    // Qt builds this path from the organisation and application names, so both must be set before
    // this line.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString dbPath = QDir(dataFolder).filePath(QStringLiteral("downloads.db"));
    // Tested before the database is opened, so that one already at this path is not written to.
    if (QFileInfo::exists(dbPath)) {
        std::fprintf(stderr, "tovaro-tasklist-state: %s exists already; point HOME or XDG_DATA_HOME elsewhere\n",
                     qPrintable(dbPath));
        return 1;
    }

    Database db;
    if (!db.open()) {
        std::fprintf(stderr, "tovaro-tasklist-state: cannot open the database\n");
        return 1;
    }

    NameMaker maker(seed);
    // The real torrents draw from a generator of their own: the rest stays as without them.
    const bool realTorrents = parser.isSet(realTorrentsOption);
    // The xor gives this generator a different start from the NameMaker's; with the bare seed both
    // would produce the same sequence.
    std::mt19937_64 torrentRng(seed ^ 0x5eed7011e47ULL);
    int seedingTorrents = 0;
    // The unfinished ids, spread over the whole range.
    QSet<qint64> unfinishedIds;
    // An id drawn twice does not enlarge the set, so the loop goes on until exactly `unfinished`
    // different ids are in it. below() takes an int, hence the 64-bit distribution.
    while (unfinishedIds.size() < unfinished)
        unfinishedIds.insert(1 + std::uniform_int_distribution<qint64>(0, count - 1)(maker.rng));

    QElapsedTimer timer;
    timer.start();
    const QDateTime end = QDateTime::currentDateTime().addSecs(-3600);
    const QDateTime start = end.addDays(-3 * 365);
    // Seconds between two tasks, about 946 for the default count. It is kept as a fraction and
    // multiplied by the id, so rounding does not add up and the last task lands on `end`.
    const double step = count > 0 ? double(start.secsTo(end)) / double(count) : 0;
    // One counter for both queues: the order rises with the id inside each queue, but with gaps
    // where a task went to the other one.
    int queueOrder = 0;
    int written = 0;
    db.beginTransaction();
    for (qint64 id = 1; id <= count; ++id) {
        DownloadTask task;
        task.id = id;
        const int kind = maker.below(10); // 0-5 direct, 6-8 queue, 9 torrent
        NameMaker::File file = kind == 9 ? maker.torrent() : maker.directFile();
        task.filename = DownloadTask::sanitizeFilename(file.name);
        task.savePath = downloadsFolder(file.folder);
        task.totalBytes = file.size;
        task.createdAt = start.addSecs(qint64(step * double(id)));
        if (kind == 9) {
            task.isTorrent = true;
            // A placeholder link with a random hash. It is drawn with --real-torrents too,
            // although a completed torrent's link is replaced later, so that the main generator
            // advances equally in both modes.
            task.url = QStringLiteral("magnet:?xt=urn:btih:%1&dn=%2")
                           .arg(maker.hex(40), QString::fromUtf8(QUrl::toPercentEncoding(file.name)));
            task.seeders = maker.below(200);
            task.leechers = maker.below(60);
        } else {
            task.url = QStringLiteral("https://%1/%2/%3")
                           .arg(file.host, maker.hex(2), QString::fromUtf8(QUrl::toPercentEncoding(task.filename)));
            task.originalUrl = task.url;
        }
        if (kind >= 6 && kind <= 8) {
            task.queueId = maker.chance(0.8) ? 1 : 2;
            task.queueOrder = queueOrder++;
            if (maker.chance(0.25)) {
                // Integer division gives neighbouring ids the same title: 80 to 119 fall under
                // "Course 2".
                task.playlistName = QStringLiteral("Course %1").arg(id / 40);
                task.playlistId = QStringLiteral("PL%1").arg(maker.hex(16));
            }
        }

        if (unfinishedIds.contains(id)) {
            // Interrupted downloads come back paused; queue tasks wait queued.
            task.status = task.queueId > 0 && maker.chance(0.6) ? DownloadTask::Queued : DownloadTask::Paused;
            // A paused task has between 1 and 99 percent of its bytes, rounded down, so it never
            // looks complete.
            task.downloadedBytes = task.status == DownloadTask::Queued
                ? 0
                : qint64(double(task.totalBytes) * std::uniform_real_distribution<double>(0.01, 0.99)(maker.rng));
        } else {
            // 0 to 89 is completed, 90 to 96 failed and 97 to 99 cancelled: 90, 7 and 3 percent of
            // the finished tasks.
            const int roll = maker.below(100);
            task.status = roll < 90 ? DownloadTask::Completed : roll < 97 ? DownloadTask::Failed : DownloadTask::Cancelled;
            if (task.status == DownloadTask::Completed) {
                task.downloadedBytes = task.totalBytes;
                // Ten seconds plus one for each full 4 MiB: a file of 80,000,000 bytes takes 10 +
                // 19 = 29 seconds.
                task.completedAt = task.createdAt.addSecs(10 + task.totalBytes / (4 * 1024 * 1024));
                // A share ratio from 0 to 2.99 in steps of a hundredth.
                if (task.isTorrent)
                    task.uploadedBytes = qint64(double(task.totalBytes) * maker.below(300) / 100.0);
            } else {
                // At most 89 percent, so a failed or cancelled task stays short of its total.
                task.downloadedBytes = qint64(double(task.totalBytes) * maker.below(90) / 100.0);
                if (task.status == DownloadTask::Failed)
                    task.errorMessage = maker.chance(0.5) ? QStringLiteral("Connection timed out")
                                                          : QStringLiteral("Server returned HTTP 403");
            }
        }
        // Comes after the row is filled, because makeSeedingTorrent reads its times, total and
        // upload before replacing the sizes. A failure ends the program without committing the
        // current batch.
        if (realTorrents && task.isTorrent && task.status == DownloadTask::Completed) {
            if (!makeSeedingTorrent(task, torrentRng))
                return 1;
            ++seedingTorrents;
        }
        db.saveTask(&task);
        ++written;
        // Commits in batches, so that no single transaction grows with the count. When the count
        // is a multiple of 20000, the commit after the loop closes a transaction with no tasks in
        // it.
        if (written % 20000 == 0) {
            if (!db.commitTransaction())
                return 1;
            db.beginTransaction();
        }
    }
    if (!db.commitTransaction()) {
        std::fprintf(stderr, "tovaro-tasklist-state: commit failed\n");
        return 1;
    }
    db.close();
    std::fprintf(stderr, "wrote %d tasks (%lld unfinished) in %.1f s\n", written, static_cast<long long>(unfinished),
                 double(timer.elapsed()) / 1000.0);
    if (realTorrents)
        std::fprintf(stderr, "with %d completed torrents ready to seed\n", seedingTorrents);
    // The path is the only thing this code prints on standard output when it succeeds; the
    // summaries go to standard error, so a script can capture the path alone.
    std::printf("%s\n", qPrintable(dbPath));
    return 0;
}
