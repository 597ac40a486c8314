// tovaro-torrentdetails-bench: the import dialog's details of a large torrent through the real
// application controller.
//
//   tovaro-torrentdetails-bench [--files N] [--runs R]
//
// Runs in a private temporary home of its own (never the user's data). Makes a torrent of N
// small files in folders (default 10000; libtorrent's defaults give a v1+v2 hybrid with a pad
// file after every file but the last), builds the controller headless and prints, one
// "name value" line per figure: the torrent file's size, the files listed, and the median and
// worst of R calls (default 20) of getTorrentDetails in milliseconds (the dialog asks once per
// path).

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "torrenttestutil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

namespace {

using bench::msSince;
using bench::print;

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!bench::usePrivateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    tovaro::setApplicationNames();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Details of a large torrent through the controller."));
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Files in the torrent."),
                                         QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Calls measured."), QStringLiteral("R"),
                                        QStringLiteral("20"));
    parser.addOptions({filesOption, runsOption});
    parser.addHelpOption();
    parser.process(app);
    const int fileCount = std::max(1, parser.value(filesOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());

    // Files of a few hundred bytes, 100 to a folder, two levels deep.
    QList<std::pair<QString, qint64>> files;
    files.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i)
        files.append({QStringLiteral("Season %1/Disc %2/Track %3.flac").arg(i / 1000).arg(i / 100 % 10).arg(i),
                      200 + i % 300});
    const QString torrentPath = QDir(home.path()).filePath(QStringLiteral("Large.torrent"));
    enginetest::makeTorrent(QDir(home.path()).filePath(QStringLiteral("src")), torrentPath, QStringLiteral("Large"),
                            files, 0);
    print("torrent file bytes", double(QFileInfo(torrentPath).size()));

    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    AppController controller;
    bench::Stats times;
    qsizetype listed = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QVariantMap details = controller.getTorrentDetails(torrentPath);
        times.add(msSince(timer));
        listed = details.value(QStringLiteral("files")).toList().size();
    }
    print("files listed", double(listed));
    print("getTorrentDetails median ms", times.median());
    print("getTorrentDetails worst ms", times.worst());
    return listed == fileCount ? 0 : 1;
}
