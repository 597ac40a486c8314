// The torrent front door through the real controller: routing and cleaning tables, the import
// dialog's opening, the details of real .torrent files (hybrids with pads, a single file, a
// truncated one, an HTML page, an oversized one) and the deferred parsing of files that are not
// ready, including a preview fetch stalled on the loopback test server.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "testhttpserver.h"
#include "testutil.h"
#include "torrentparse.h"
#include "torrenttestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <map>
#include <memory>

namespace {

// The files of the details' tree (its file rows, their paths built from their folders' names)
// as lists in the torrent's order.
struct FileLists {
    // The three lists are parallel: entry i of each one describes the same file. fileLists()
    // appends to all three in one step, so their lengths stay equal.
    QStringList paths;
    QList<int> indexes;
    QList<qreal> sizes;
};

// Reads one column of the tree, stored as a byte array of packed values. T must have the width the
// column was written with: 12 bytes are three entries as qint32 but twelve as quint8. A missing
// key yields an empty array and so an empty list.
template<typename T>
QList<T> listOf(const QVariantMap &tree, const char *key)
{
    const QByteArray bytes = tree.value(QLatin1String(key)).toByteArray();
    QList<T> out(bytes.size() / qsizetype(sizeof(T)));
    // The bytes are copied rather than read through a cast pointer, so the array's alignment does
    // not matter. An empty column skips the copy.
    if (!out.isEmpty())
        std::memcpy(out.data(), bytes.constData(), std::size_t(out.size()) * sizeof(T));
    return out;
}

// Turns the tree's parallel columns back into plain lists that a test can compare. Row r is the
// same entry in all columns; folder rows only lend their names to the paths below them. Details
// without a tree give empty columns, so the loop does not run and the lists stay empty.
FileLists fileLists(const QVariantMap &details)
{
    const QVariantMap tree = details.value(QStringLiteral("tree")).toMap();
    const QString names = tree.value(QStringLiteral("names")).toString();
    // The names are stored as one string without separators, and nameEnd holds the position where
    // each row's name ends. For "Hybrida.bin" with the ends 6 and 11, row 0 is "Hybrid" and row 1
    // is the five characters from 6, "a.bin".
    const QList<qint32> nameEnd = listOf<qint32>(tree, "nameEnd");
    const QList<qint32> parent = listOf<qint32>(tree, "parent");
    const QList<quint8> isFolder = listOf<quint8>(tree, "isFolder");
    const QList<qint32> index = listOf<qint32>(tree, "index");
    const QList<double> size = listOf<double>(tree, "size");
    // A row's name starts where the previous one ends; row 0 has no previous one and starts at 0.
    const auto name = [&](qsizetype r) {
        const qint32 start = r > 0 ? nameEnd.at(r - 1) : 0;
        return names.mid(start, nameEnd.at(r) - start);
    };
    // Keyed by the file's index in the torrent, so walking the map gives the torrent's order
    // whatever order the rows have. Two rows with the same index would leave one entry, which a
    // test sees as a missing file.
    std::map<int, std::pair<QString, qreal>> byIndex;
    for (qsizetype r = 0; r < index.size(); ++r) {
        if (isFolder.at(r))
            continue;
        // The path grows from the file upwards: "b.bin", then "sub/b.bin", then
        // "Hybrid/sub/b.bin". A negative parent marks a top row and ends the walk, so a file
        // without a folder keeps its bare name.
        QString path = name(r);
        for (qint32 p = parent.at(r); p >= 0; p = parent.at(p))
            path = name(p) + QLatin1Char('/') + path;
        byIndex[index.at(r)] = {path, size.at(r)};
    }
    FileLists lists;
    for (const auto &[fileIndex, file] : byIndex) {
        lists.indexes.append(fileIndex);
        lists.paths.append(file.first);
        lists.sizes.append(file.second);
    }
    return lists;
}

} // namespace

// QTest calls init() and cleanup() around each data row as well as around each plain test, so no
// row sees the controller or the folder of another. Only the server lives through the whole run.
class TorrentFrontTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void routing_data();
    void routing();
    void cleaning_data();
    void cleaning();
    void importDialogOpening();
    void parsedTorrentKeepsPadsAndHashes();
    void details_data();
    void details();
    void previewCacheIsPrivateAndCreated();
    void fileThatStaysEmptyOpensAfterTheSixthCheck();
    void fileThatBecomesReadyOpensOnce();
    void fileStillBeingWrittenIsReadOnceComplete_data();
    void fileStillBeingWrittenIsReadOnceComplete();
    void stalledPreviewFetchShowsNoFailure();
    void trackersAreReadWithoutAWatch();
    void largeFileIsReadOffTheGuiThread();

private:
    // Only builds the path; nothing is created. It needs m_dir, so it may be called only between
    // init() and cleanup().
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by all tests, so those that use it ask for different paths, and a response that was
    // held back has to be released by the test that held it.
    TestHttpServer m_server;
};

// Runs once before the first test. If the server does not start, QTest runs none of the tests.
void TorrentFrontTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
}

void TorrentFrontTest::init()
{
    // Cleared before the controller is made, so that the new controller does not start with what
    // an earlier test left behind.
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    // A short default in milliseconds. Tests that have to act between two checks set a longer
    // interval before they start a watch.
    m_controller->setDeferredParseInterval(20);
}

void TorrentFrontTest::cleanup()
{
    // The controller goes first, so that its watches and downloads end before the folder with
    // their files is removed.
    m_controller.reset();
    m_dir.reset();
}

// The rows fix which input decides. A magnet scheme wins over anything in its text, a link wins
// over a file path, and the content type counts only where the extension settles nothing: with the
// bittorrent type, .zip stays an ordinary download while .php becomes a torrent.
void TorrentFrontTest::routing_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("torrent");
    // The dn parameter ends in .mp4, so a test of the extension made before the test of the scheme
    // would send this magnet to the ordinary downloads.
    QTest::newRow("magnet named .mp4") << QString() << QStringLiteral("magnet:?xt=urn:btih:abc&dn=film.mp4")
                                       << QString() << true;
    QTest::newRow("upper-case magnet") << QString() << QStringLiteral("MAGNET:?xt=urn:btih:abc") << QString() << true;
    QTest::newRow(".zip before a query") << QString() << QStringLiteral("https://h/a.zip?x=1") << QString() << false;
    // The fragment has to be cut off before the extension is read; otherwise ".zip#f" is no known
    // extension and the bittorrent type given here would decide.
    QTest::newRow(".zip before a fragment") << QString() << QStringLiteral("https://h/a.zip#f")
                                            << QStringLiteral("application/x-bittorrent") << false;
    QTest::newRow("local .MKV") << QStringLiteral("/tmp/Film.MKV") << QString() << QString() << false;
    // The type is compared without regard to case and without the parameters after the semicolon.
    QTest::newRow(".php with the bittorrent type") << QString() << QStringLiteral("https://h/get.php?id=3")
                                                   << QStringLiteral("Application/X-BitTorrent; charset=x") << true;
    QTest::newRow(".php alone") << QString() << QStringLiteral("https://h/get.php?id=3") << QString() << false;
    QTest::newRow("local .TORRENT") << QStringLiteral("/tmp/A.TORRENT") << QString() << QString() << true;
    QTest::newRow(".torrent before a query") << QString() << QStringLiteral("https://h/a.torrent?k=1") << QString()
                                             << true;
    QTest::newRow(".torrent before a fragment") << QString() << QStringLiteral("https://h/a.torrent#x") << QString()
                                                << true;
    QTest::newRow("nothing") << QString() << QString() << QString() << false;
    // The path alone would be a torrent, as in the local .TORRENT row; the link given with it
    // decides.
    QTest::newRow("torrent path, .exe link") << QStringLiteral("/tmp/a.torrent") << QStringLiteral("https://h/a.exe")
                                             << QString() << false;
}

void TorrentFrontTest::routing()
{
    QFETCH(QString, filePath);
    QFETCH(QString, url);
    QFETCH(QString, contentType);
    QFETCH(bool, torrent);
    QCOMPARE(m_controller->isTorrentRoute(filePath, url, contentType), torrent);
}

// Covers what the import dialog may be handed: file links become plain paths, while magnets pass
// through untouched.
void TorrentFrontTest::cleaning_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("file: with %20") << QStringLiteral("file:///tmp/My%20Film.torrent")
                                    << QStringLiteral("/tmp/My Film.torrent");
    // Each %25 becomes a percent sign, so "100%25%2541" gives "100%%41". Decoding a second time
    // would also turn the "%41" that is left into "A" and name another file.
    QTest::newRow("file: with %25 decoded once") << QStringLiteral("file:///tmp/100%25%2541.torrent")
                                                 << QStringLiteral("/tmp/100%%41.torrent");
    QTest::newRow("upper-case FILE:") << QStringLiteral("FILE:///tmp/a.torrent") << QStringLiteral("/tmp/a.torrent");
    // Text without a scheme is percent-decoded too.
    QTest::newRow("plain path with %41") << QStringLiteral("/tmp/x%41.torrent") << QStringLiteral("/tmp/xA.torrent");
    // The %20 has to survive: a magnet's escapes belong to its parameters and are not those of a
    // file name. The scheme is recognised in upper case as well.
    QTest::newRow("upper-case magnet unchanged") << QStringLiteral("MAGNET:?xt=urn:btih:AB%20C")
                                                 << QStringLiteral("MAGNET:?xt=urn:btih:AB%20C");
    QTest::newRow("plain path") << QStringLiteral("/tmp/a b.torrent") << QStringLiteral("/tmp/a b.torrent");
}

void TorrentFrontTest::cleaning()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(m_controller->cleanTorrentPathOrMagnet(text), cleaned);
}

// Follows the three ways a text can take: handed to the engine as a download, dropped, or passed
// on to the dialog by the signal. The counts are compared right after each call without waiting,
// so the routing has to be done within the call.
void TorrentFrontTest::importDialogOpening()
{
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);
    DownloadEngine *engine = m_controller->engine();
    QVERIFY(engine);
    // The engine's list is compared with its size before the call, so the test does not depend on
    // it being empty.
    const int before = int(engine->liveTasks().size());

    // A web .torrent becomes an ordinary download; nothing is shown.
    m_server.setContent(QByteArrayLiteral("/remote.torrent"), QByteArrayLiteral("d4:infod4:name1:xee"));
    m_controller->safeEmitShowTorrentImportDialog(QString::fromLatin1(m_server.urlBytes("/remote.torrent")));
    QCOMPARE(shown.count(), 0);
    QCOMPARE(int(engine->liveTasks().size()), before + 1);
    // The new task is the last in the list. An ordinary download is told from a preview fetch by
    // transientFetch, which stalledPreviewFetchShowsNoFailure() looks for.
    QVERIFY(!engine->liveTasks().constLast()->transientFetch);

    // A local .zip is dropped; a local .torrent and a magnet are shown as given.
    m_controller->safeEmitShowTorrentImportDialog(QStringLiteral("/tmp/a.zip"));
    QCOMPARE(shown.count(), 0);
    // The signal carries the text as it came in, still with its scheme and %20; cleaning it is a
    // separate step.
    const QString local = QStringLiteral("file:///tmp/My%20Film.torrent");
    m_controller->safeEmitShowTorrentImportDialog(local);
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x.mp4");
    m_controller->safeEmitShowTorrentImportDialog(magnet);
    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.at(0).at(0).toString(), local);
    QCOMPARE(shown.at(1).at(0).toString(), magnet);
}

// Works on the parser directly, below the controller: the pads that getTorrentDetails() leaves out
// are still in its list, and the reasons for a failure, which the controller shows as one marker,
// are told apart here.
void TorrentFrontTest::parsedTorrentKeepsPadsAndHashes()
{
    const enginetest::MadeTorrent hybrid = enginetest::makeTorrent(
        path(QStringLiteral("src")), path(QStringLiteral("h.torrent")), QStringLiteral("Hybrid"),
        {{QStringLiteral("a.bin"), 20000}, {QStringLiteral("sub/b.bin"), 30000}, {QStringLiteral("c.bin"), 5}});
    const ParsedTorrent parsed = parseTorrentFile(hybrid.torrentPath);
    QVERIFY(parsed.ok());
    QVERIFY(parsed.hasV1 && parsed.hasV2);
    // A v1 hash is SHA-1, 20 bytes or 40 hex digits; a v2 hash is SHA-256, 32 bytes or 64 hex
    // digits.
    QCOMPARE(parsed.infoHashV1.size(), 40);
    QCOMPARE(parsed.infoHashV2.size(), 64);
    // Pads are counted rather than expected as a fixed number, since the piece size is left to
    // makeTorrent() here and decides where they are needed.
    int pads = 0;
    for (const ParsedTorrentFile &file : parsed.files)
        pads += file.pad ? 1 : 0;
    QVERIFY(pads > 0);
    QCOMPARE(parsed.fileCount(), 3 + pads);
    // 20000 + 30000 + 5: pads count as files but add nothing to the total size.
    QCOMPARE(parsed.totalSize(), qint64(50005));

    // The first byte is a "d", as in a real torrent, so these 11,000,000 bytes pass for the start
    // of a dictionary and the size has to be what turns them away.
    QByteArray big(11 * 1000 * 1000, 'x');
    big[0] = 'd';
    QCOMPARE(parseTorrentBytes(big).result, ParsedTorrent::Result::TooLarge);
    // NotBencoded means that the data does not even start like a dictionary. The next case does
    // start like one but breaks off after a key, with neither a value nor the closing "e", and is
    // Invalid.
    QCOMPARE(parseTorrentBytes(QByteArrayLiteral("<html>")).result, ParsedTorrent::Result::NotBencoded);
    QCOMPARE(parseTorrentBytes(QByteArrayLiteral("d4:info")).result, ParsedTorrent::Result::Invalid);
    QCOMPARE(parseTorrentFile(path(QStringLiteral("missing.torrent"))).result, ParsedTorrent::Result::Unreadable);
}

// `kind` picks the branch of details() that prepares the source; the other columns are what the
// controller must answer. `watched` says whether asking once leaves a deferred check behind for
// that source.
void TorrentFrontTest::details_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("totalSize");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QList<qreal>>("sizes");
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<bool>("watched");
    // A failure is reported in the name field, so these rows expect the marker where others expect
    // a torrent's name.
    const QString invalid = QStringLiteral("INVALID_TORRENT_CONTENT");
    // The torrent's own list is a.bin, pad, c.bin, pad, sub/b.bin. The pads hold the indexes 1 and
    // 3, so the real files keep 0, 2 and 4; numbering only the visible files would shift c.bin and
    // b.bin.
    QTest::newRow("hybrid with pads") << QStringLiteral("hybrid") << QStringLiteral("Hybrid")
                                      << DownloadTask::humanSize(50005)
                                      << QStringList{QStringLiteral("Hybrid/a.bin"), QStringLiteral("Hybrid/c.bin"),
                                                     QStringLiteral("Hybrid/sub/b.bin")}
                                      << QList<int>{0, 2, 4} << QList<qreal>{20000, 5, 30000}
                                      << QStringList{QStringLiteral("http://127.0.0.1:1/announce"),
                                                     QStringLiteral("udp://127.0.0.1:2")}
                                      << false;
    // A torrent of a single file has no folder above it, so the path is the bare name. It has no
    // trackers, but details() still expects the key to be there, with an empty list.
    QTest::newRow("single file") << QStringLiteral("single") << QStringLiteral("one.iso")
                                 << DownloadTask::humanSize(40000) << QStringList{QStringLiteral("one.iso")}
                                 << QList<int>{0} << QList<qreal>{40000} << QStringList() << false;
    // Content that does not parse may belong to a file still being written, so this row and the
    // next two show the failure at once and yet keep a watch on the file.
    QTest::newRow("truncated") << QStringLiteral("truncated") << invalid << QStringLiteral("Unknown") << QStringList()
                               << QList<int>() << QList<qreal>() << QStringList() << true;
    QTest::newRow("HTML page") << QStringLiteral("html") << invalid << QStringLiteral("Unknown") << QStringList()
                               << QList<int>() << QList<qreal>() << QStringList() << true;
    QTest::newRow("11 MB") << QStringLiteral("big") << invalid << QStringLiteral("Unknown") << QStringList()
                           << QList<int>() << QList<qreal>() << QStringList() << true;
    // Nothing exists at this path, so unlike a damaged file it is not watched.
    QTest::newRow("missing") << QStringLiteral("missing") << invalid << QStringLiteral("Unknown") << QStringList()
                             << QList<int>() << QList<qreal>() << QStringList() << false;
    // An empty file is taken for one whose writing has not begun: it gets a waiting text rather
    // than the failure marker, and is watched.
    QTest::newRow("empty file") << QStringLiteral("empty") << QStringLiteral("Preparing torrent file...")
                                << QStringLiteral("Unknown") << QStringList() << QList<int>() << QList<qreal>() << QStringList() << true;
    // A magnet has no file to read, so it gets a text of its own and no watch.
    QTest::newRow("magnet") << QStringLiteral("magnet") << QStringLiteral("Retrieving metadata...")
                            << QStringLiteral("Unknown") << QStringList() << QList<int>() << QList<qreal>() << QStringList() << false;
}

void TorrentFrontTest::details()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, totalSize);
    QFETCH(QStringList, paths);
    QFETCH(QList<int>, indexes);
    QFETCH(QList<qreal>, sizes);
    QFETCH(QStringList, trackers);
    QFETCH(bool, watched);

    QString target = path(QStringLiteral("t.torrent"));
    // The file closes when the lambda returns, so its bytes are on disk before the controller
    // looks. A failed QVERIFY leaves only the lambda, but the test is still marked as failed.
    const auto write = [&](const QByteArray &bytes) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    if (kind == QLatin1String("hybrid")) {
        // Pieces of 16 KiB; libtorrent orders the files by path (files before folders) and puts
        // pads after a.bin and c.bin.
        enginetest::makeTorrent(path(QStringLiteral("src")), target, QStringLiteral("Hybrid"),
                                {{QStringLiteral("a.bin"), 20000}, {QStringLiteral("sub/b.bin"), 30000},
                                 {QStringLiteral("c.bin"), 5}},
                                16384, trackers);
    } else if (kind == QLatin1String("single")) {
        enginetest::makeTorrent(path(QStringLiteral("src")), target, QString(), {{QStringLiteral("one.iso"), 40000}});
    } else if (kind == QLatin1String("truncated")) {
        enginetest::makeTorrent(path(QStringLiteral("src")), target, QString(), {{QStringLiteral("one.iso"), 40000}});
        QFile file(target);
        // ReadWrite keeps the content; WriteOnly alone would empty the file on opening, and half
        // of nothing would turn this into the case of the empty file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
    } else if (kind == QLatin1String("html")) {
        write(QByteArrayLiteral("<!DOCTYPE html><html><body>Not found</body></html>"));
    } else if (kind == QLatin1String("big")) {
        QByteArray bytes(11 * 1000 * 1000, '0');
        // Nine characters replace nine bytes, so the size stays at 11,000,000 while the data
        // begins like a torrent.
        bytes.replace(0, 9, "d4:infode");
        write(bytes);
    } else if (kind == QLatin1String("missing")) {
        // Only the name changes; nothing is written there.
        target = path(QStringLiteral("nowhere.torrent"));
    } else if (kind == QLatin1String("empty")) {
        write(QByteArray());
    } else {
        target = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    }

    const QVariantMap details = m_controller->getTorrentDetails(target);
    QCOMPARE(details.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(details.value(QStringLiteral("totalSize")).toString(), totalSize);
    // The files as columns, one entry per real file; a marker has the same columns, empty.
    const FileLists files = fileLists(details);
    QCOMPARE(files.paths, paths);
    QCOMPARE(files.indexes, indexes);
    QCOMPARE(files.sizes, sizes);
    // Whether the source should parse follows from the row: only a parsed torrent lists files.
    const bool parsed = !paths.isEmpty();
    QCOMPARE(details.contains(QStringLiteral("trackers")), parsed);
    // A marker holds name, totalSize and tree; a parsed torrent adds trackers, which makes four.
    // The exact count also catches a key that was added by mistake.
    QCOMPARE(details.size(), parsed ? 4 : 3);
    if (parsed)
        QCOMPARE(details.value(QStringLiteral("trackers")).toStringList(), trackers);
    // Watches are found under the text that was asked for, so the lookup uses `target` as it was
    // passed in.
    QCOMPARE(m_controller->deferredParseAttempts().contains(target), watched);
}

// Asking for the folder also creates it, so a caller can write into it at once. The second half
// ages files by hand and runs the sweep over them.
void TorrentFrontTest::previewCacheIsPrivateAndCreated()
{
    const QString cache = m_controller->torrentPreviewCacheDir();
    QCOMPARE(cache, tovaro::torrentPreviewCacheFolder());
    QVERIFY(cache.endsWith(QLatin1String("/TVQ_torrent_cache")));
    // The folder must not be the one of that name directly in the system's temporary folder, which
    // other users may share.
    QVERIFY(cache != QDir(QDir::tempPath()).filePath(QStringLiteral("TVQ_torrent_cache")));
    QVERIFY(QFileInfo(cache).isDir());
    // Removed behind the controller's back: the next call has to create it again and not rely on
    // having done so once.
    QVERIFY(QDir(cache).removeRecursively());
    QCOMPARE(m_controller->torrentPreviewCacheDir(), cache);
    QVERIFY(QFileInfo(cache).isDir());

    // The sweep's boundary: 7200 s stays, 7201 s goes; folders are never touched.
    QVERIFY(QDir().mkpath(cache + QStringLiteral("/old-folder")));
    // Taken once, so that all the ages count from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // The time can only be set on an open file. Nothing is written to it, so closing it does not
    // move the time forward again.
    const auto makeFile = [&](const QString &name, qint64 ageSeconds) {
        QFile file(QDir(cache).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A few seconds of margin towards each side of the boundary for the time the sweep
        // takes to read the clock.
        QVERIFY(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    // The ages grow until the sweep runs: 7195 s stays within 7200 s if it runs within five
    // seconds, while 7201 s only moves further past the limit.
    makeFile(QStringLiteral("kept.torrent"), 7200 - 5);
    makeFile(QStringLiteral("gone.torrent"), 7201);
    // Well past the limit, so it can only survive because the sweep does not go into folders.
    makeFile(QStringLiteral("old-folder/inside.torrent"), 9000);
    m_controller->sweepTorrentPreviewCache();
    QVERIFY(QFileInfo::exists(QDir(cache).filePath(QStringLiteral("kept.torrent"))));
    QVERIFY(!QFileInfo::exists(QDir(cache).filePath(QStringLiteral("gone.torrent"))));
    QVERIFY(QFileInfo::exists(cache + QStringLiteral("/old-folder/inside.torrent")));
}

// An empty file is watched for a limited number of checks and then offered anyway, so that the
// user sees the failure instead of waiting without end. The test also fixes that such an offer is
// good for one failure answer and does not set off a loop of watches and dialogs.
void TorrentFrontTest::fileThatStaysEmptyOpensAfterTheSixthCheck()
{
    const QString target = path(QStringLiteral("empty.torrent"));
    // Opened and closed only to create a file of zero bytes.
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Checks a second apart: a busy machine never polls past the whole watch.
    m_controller->setDeferredParseInterval(1000);
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);

    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    QCOMPARE(m_controller->deferredParseAttempts().value(target), 0);
    // A second call while it is watched starts no second watch.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->deferredParseAttempts().value(target) >= 1, testutil::kEventTimeoutMs);
    // A new watch would count from 0 again, so a count that has not fallen below this one shows
    // that the first watch goes on.
    const int counted = m_controller->deferredParseAttempts().value(target);
    m_controller->getTorrentDetails(target);
    QVERIFY(m_controller->deferredParseAttempts().value(target) >= counted);

    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(shown.at(0).at(0).toString(), target);
    // The watch is removed by the time the dialog is offered; otherwise the next question would
    // find it and answer "Preparing" again.
    QVERIFY(!m_controller->deferredParseAttempts().contains(target));

    // The dialog that opens asks again: the file is not a torrent, and no second watch starts,
    // so nothing opens the dialog again after the user closes it.
    m_controller->setDeferredParseInterval(20);
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("INVALID_TORRENT_CONTENT"));
    QVERIFY(!m_controller->deferredParseAttempts().contains(target));
    // Ten intervals of 20 ms, longer than the six checks of a whole watch, so a second watch
    // started by mistake would have offered the file by now.
    QTest::qWait(200);
    QCOMPARE(shown.count(), 1);

    // Opened again later by the user, the empty file is waited for again, once.
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    // The failure answer above used up the first offer, so the call just made started a new watch.
    // Its end brings the second offer, and with it one more failure answer.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("INVALID_TORRENT_CONTENT"));
    QTest::qWait(200);
    QCOMPARE(shown.count(), 2);
}

// The file is empty when the watch starts and becomes a torrent between two checks. The offer must
// then come from the check that can read it, and just once.
void TorrentFrontTest::fileThatBecomesReadyOpensOnce()
{
    const QString target = path(QStringLiteral("late.torrent"));
    QFile empty(target);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Long enough for the test to see the count at exactly 1 and to write the torrent while checks
    // are still left.
    m_controller->setDeferredParseInterval(200);
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);
    m_controller->getTorrentDetails(target);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->deferredParseAttempts().value(target), 1, testutil::kEventTimeoutMs);
    // Replaces the empty file at the same path, which the running watch looks at again.
    enginetest::makeTorrent(path(QStringLiteral("src")), target, QString(), {{QStringLiteral("late.bin"), 1000}});
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, testutil::kEventTimeoutMs);
    QVERIFY(!m_controller->deferredParseAttempts().contains(target));
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("late.bin"));
}

void TorrentFrontTest::fileStillBeingWrittenIsReadOnceComplete_data()
{
    // The file is written in quarters: `atOpen` quarters are there when the dialog first asks,
    // `afterChecks` holds how many are there once each check has looked (the first entry is
    // written before the first check, so a writer never waits for a check).
    QTest::addColumn<int>("atOpen");
    // The entries are totals, not steps: {1, 2, 3, 4} adds a quarter each time, and a repeated
    // number, as in {0, 0, 4}, adds nothing. Entry i is written once i checks have been counted.
    QTest::addColumn<QList<int>>("afterChecks");
    QTest::addColumn<QString>("firstAnswer");
    QTest::addColumn<QString>("finalAnswer"); // what the dialog reads once offered again; empty: never offered
    const QString preparing = QStringLiteral("Preparing torrent file...");
    const QString invalid = QStringLiteral("INVALID_TORRENT_CONTENT");
    const QString name = QStringLiteral("late.bin");
    QTest::newRow("written whole after two checks") << 0 << QList<int>{0, 0, 4} << preparing << name;
    QTest::newRow("four appends into an empty file") << 0 << QList<int>{1, 2, 3, 4} << preparing << name;
    // A quarter of a torrent is not empty, so the first answer is the failure marker and not the
    // waiting text; the watch goes on all the same and offers the file once it is whole.
    QTest::newRow("four appends, the first before the dialog") << 1 << QList<int>{2, 3, 4} << invalid << name;
    QTest::newRow("stays empty") << 0 << QList<int>() << preparing << invalid;
    // Here the dialog has already shown the failure, and offering the same broken file again would
    // tell the user nothing new. An empty file, in the row above, has only shown the waiting text,
    // so it is offered at the end.
    QTest::newRow("cut short and left so") << 2 << QList<int>() << invalid << QString();
}

// Plays a slow writer against the watch: a finished torrent is made elsewhere and copied to the
// watched path piece by piece, in step with the checks already counted.
void TorrentFrontTest::fileStillBeingWrittenIsReadOnceComplete()
{
    QFETCH(int, atOpen);
    QFETCH(QList<int>, afterChecks);
    QFETCH(QString, firstAnswer);
    QFETCH(QString, finalAnswer);
    const QString made = path(QStringLiteral("made.torrent"));
    enginetest::makeTorrent(path(QStringLiteral("src")), made, QString(), {{QStringLiteral("late.bin"), 100000}});
    QFile madeFile(made);
    QVERIFY(madeFile.open(QIODevice::ReadOnly));
    const QByteArray whole = madeFile.readAll();
    const QString target = path(QStringLiteral("late.torrent"));
    qint64 written = 0;
    // Takes the total that should be there and appends only what is missing, from `written` up to
    // it. For 250 bytes the quarters end at 62, 125, 187 and 250. With 0 it writes nothing but
    // still creates the file, which the rows that start empty need. Append keeps the earlier
    // quarters, which WriteOnly alone would wipe.
    const auto writeQuarters = [&](int quarters) {
        const qint64 upTo = quarters == 4 ? whole.size() : whole.size() * quarters / 4;
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(file.write(whole.mid(written, upTo - written)), upTo - written);
        written = upTo;
    };
    writeQuarters(atOpen);
    m_controller->setDeferredParseInterval(50);
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);

    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(), firstAnswer);
    // The wait for count i also ends as soon as the dialog is offered, so an offer made too early
    // fails at the comparison below at once instead of running into the timeout. The default of -1
    // keeps a watch that has ended from matching a count.
    for (int i = 0; i < afterChecks.size(); ++i) {
        // Not offered while it is being written.
        if (i > 0)
            QTRY_VERIFY_WITH_TIMEOUT(m_controller->deferredParseAttempts().value(target, -1) == i || !shown.isEmpty(),
                                     testutil::kEventTimeoutMs);
        QCOMPARE(shown.count(), 0);
        writeQuarters(afterChecks.at(i));
    }
    // The end of the watch is the one event that all rows share, whether or not the file is
    // offered.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->deferredParseAttempts().contains(target), testutil::kEventTimeoutMs);
    if (finalAnswer.isEmpty()) {
        QCOMPARE(shown.count(), 0);
        return;
    }
    // Compared without waiting: the offer has to be out by the time the watch is gone.
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), target);
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(), finalAnswer);
    QTest::qWait(300); // six intervals: nothing more follows
    QCOMPARE(shown.count(), 1);
    QVERIFY(!m_controller->deferredParseAttempts().contains(target));
}

// A preview of a web torrent is fetched into a file in the cache, and that file is watched like a
// local one. While the fetch hangs, the file is incomplete, yet neither asking again nor the end
// of the watch may show it as broken.
void TorrentFrontTest::stalledPreviewFetchShowsNoFailure()
{
    // The content is a complete small torrent, so only the stall can keep it from being read. The
    // response stops after ten bytes and stays held until releaseStalls() at the end.
    TestHttpServer::Resource resource;
    resource.content = QByteArrayLiteral("d8:announce5:x:y:z4:infod4:name1:a6:lengthi1e12:piece lengthi16384e"
                                         "6:pieces20:01234567890123456789ee");
    resource.stallAfterBytes = 10;
    resource.stallMs = -1;
    m_server.setResource(QByteArrayLiteral("/slow.torrent"), resource);
    const QString link = QString::fromLatin1(m_server.urlBytes("/slow.torrent"));
    DownloadEngine *engine = m_controller->engine();
    QVERIFY(engine);
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);

    QCOMPARE(m_controller->getTorrentDetails(link).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    // Waits until the server itself reports the stall, so that what follows happens in the middle
    // of the fetch and not before it.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.stalledResponses() > 0, testutil::kEventTimeoutMs);
    int fetches = 0;
    QString fetchPath;
    for (const DownloadTask *task : engine->liveTasks()) {
        // Both conditions are needed to find the preview: transientFetch leaves out ordinary
        // downloads, and the link leaves out previews of other torrents.
        if (task->transientFetch && task->url == link) {
            ++fetches;
            fetchPath = task->fullPath();
        }
    }
    QCOMPARE(fetches, 1);
    QVERIFY(fetchPath.startsWith(tovaro::torrentPreviewCacheFolder() + QLatin1Char('/')));
    // The watch is kept under the path of the fetched file, not under the link that was asked for.
    QVERIFY(m_controller->deferredParseAttempts().contains(fetchPath));

    // Asked again (by link or by the file being written): found, never shown as a failure.
    QCOMPARE(m_controller->getTorrentDetails(link).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    QCOMPARE(m_controller->getTorrentDetails(fetchPath).value(QStringLiteral("name")).toString(),
             QStringLiteral("Waiting for download completion..."));
    // Counts the previews of any link, so a second fetch started by either of the two questions
    // above would show up here.
    int after = 0;
    for (const DownloadTask *task : engine->liveTasks())
        after += task->transientFetch ? 1 : 0;
    QCOMPARE(after, 1);

    // The watch ends after its sixth check without opening the dialog while the fetch runs.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->deferredParseAttempts().contains(fetchPath), testutil::kEventTimeoutMs);
    QCOMPARE(shown.count(), 0);
    // The server is shared with the later tests, so the held response must not outlive this one.
    m_server.releaseStalls();
}

void TorrentFrontTest::trackersAreReadWithoutAWatch()
{
    // The torrent page reads a selected task's trackers: an emptied or missing .torrent, a web
    // link or a magnet gives none, and nothing is watched, fetched or opened for it.
    const QString emptied = path(QStringLiteral("emptied.torrent"));
    QFile file(emptied);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Set up before the first question, so that even a signal sent within a call is counted.
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);
    for (const QString &source : {emptied, path(QStringLiteral("gone.torrent")),
                                  QString::fromLatin1(m_server.urlBytes("/a.torrent")),
                                  QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")})
        QCOMPARE(m_controller->torrentFileTrackers(source), QStringList());
    QVERIFY(m_controller->deferredParseAttempts().isEmpty());
    // The list must be empty even though one source was a web link: asking for its trackers starts
    // no fetch, unlike getTorrentDetails() with a link.
    QVERIFY(m_controller->engine()->liveTasks().isEmpty());
    QVERIFY(shown.isEmpty());

    // A real one gives its announce addresses in order.
    const QString real = path(QStringLiteral("real.torrent"));
    enginetest::makeTorrent(path(QStringLiteral("src")), real, QString(), {{QStringLiteral("x.bin"), 1000}}, 16384,
                            {QStringLiteral("udp://one.example:6969/announce"), QStringLiteral("http://two.example/a")});
    // A file link is accepted as well as a plain path. The trackers come back in the order they
    // were given to makeTorrent().
    QCOMPARE(m_controller->torrentFileTrackers(QUrl::fromLocalFile(real).toString()),
             (QStringList{QStringLiteral("udp://one.example:6969/announce"), QStringLiteral("http://two.example/a")}));

    // Read once with the import dialog's details; a file replaced since is read again, and one
    // that no longer parses gives none.
    QCOMPARE(m_controller->getTorrentDetails(real).value(QStringLiteral("name")).toString(), QStringLiteral("x.bin"));
    // Written over the same path with another tracker, so an answer kept from the details just
    // read would be the old one. The separate source folder keeps the new torrent's files apart
    // from the first one's.
    enginetest::makeTorrent(path(QStringLiteral("src2")), real, QString(), {{QStringLiteral("y.bin"), 2000}}, 16384,
                            {QStringLiteral("http://three.example/announce")});
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList{QStringLiteral("http://three.example/announce")});
    QFile cut(real);
    QVERIFY(cut.open(QIODevice::ReadWrite));
    QVERIFY(cut.resize(cut.size() / 2));
    // Closed by hand, so that the cut is on disk before the next question and the same object can
    // open the path again further down.
    cut.close();
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList());

    // A large file's are read on a helper thread: none at first, then once it is read. One that
    // does not parse is read once while it stays as it is.
    m_controller->setBackgroundParseBytes(1);
    // A limit of 1 byte makes any file with content count as large, so the small torrents of this
    // test take the way through the helper thread.
    QSignalSpy read(m_controller.get(), &AppController::torrentFileTrackersRead);
    enginetest::makeTorrent(path(QStringLiteral("src3")), real, QString(), {{QStringLiteral("z.bin"), 3000}}, 16384,
                            {QStringLiteral("http://four.example/announce")});
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList());
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList()); // still being read: once
    // Two questions and one signal: the second question joined the reading that was already under
    // way.
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(read.at(0).at(0).toString(), real);
    // The limit is still 1 byte, so reading the file again would give an empty list first. The
    // tracker comes back at once because the result of the finished reading is used.
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList{QStringLiteral("http://four.example/announce")});
    // Cutting the file changes it, so the kept result no longer applies: the next question gives
    // nothing and starts a second reading, which the second signal confirms.
    QVERIFY(cut.open(QIODevice::ReadWrite));
    QVERIFY(cut.resize(cut.size() / 2));
    cut.close();
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(m_controller->torrentFileTrackers(real), QStringList());
    // An empty answer alone would not tell a kept failure from a new reading. With no reading
    // under way after the last question, the failure was kept and the broken file is not read over
    // and over.
    QCOMPARE(m_controller->runningAutoImports(), 0);
}

void TorrentFrontTest::largeFileIsReadOffTheGuiThread()
{
    // A large .torrent file is read on a helper thread: the dialog shows it as being prepared
    // and is told again once it is read; the second look takes what was read.
    const QString target = path(QStringLiteral("large.torrent"));
    enginetest::makeTorrent(path(QStringLiteral("src")), target, QStringLiteral("Large"),
                            {{QStringLiteral("a.bin"), 1000}, {QStringLiteral("b.bin"), 2000}}, 16384,
                            {QStringLiteral("http://one.example/announce")});
    // The limit is set to exactly the file's size, which already counts as large; the end of the
    // test uses one byte more for the other side of the boundary.
    m_controller->setBackgroundParseBytes(QFileInfo(target).size());
    QSignalSpy shown(m_controller.get(), &AppController::showTorrentImportDialog);
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    // The second question must not start a reading of its own. The bound leaves open whether the
    // first is still running.
    QVERIFY(m_controller->runningAutoImports() <= 1);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(shown.at(0).at(0).toString(), target);
    QCOMPARE(m_controller->runningAutoImports(), 0);

    // The file still counts as large here, so a fresh reading would answer "Preparing" once more.
    // Getting the name at once shows that the finished result was used.
    const QVariantMap details = m_controller->getTorrentDetails(target);
    QCOMPARE(details.value(QStringLiteral("name")).toString(), QStringLiteral("Large"));
    QCOMPARE(fileLists(details).paths.size(), 2);
    QCOMPARE(details.value(QStringLiteral("trackers")).toStringList(),
             QStringList{QStringLiteral("http://one.example/announce")});
    // Reading on the helper thread is not a deferred check: the file was complete from the start,
    // so no watch is set on it.
    QVERIFY(m_controller->deferredParseAttempts().isEmpty());
    QTest::qWait(100);
    QCOMPARE(shown.count(), 1);

    // A smaller file is read at once.
    m_controller->setBackgroundParseBytes(QFileInfo(target).size() + 1);
    // One byte under the limit: the full answer has to come from the call itself, with no signal
    // to wait for.
    QCOMPARE(m_controller->getTorrentDetails(target).value(QStringLiteral("name")).toString(), QStringLiteral("Large"));
}

// Runs the tests with a QCoreApplication, which gives them the event loop that timers, sockets and
// the waiting macros need, but no display. The moc file is included because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TorrentFrontTest)
#include "tst_torrentfront.moc"
