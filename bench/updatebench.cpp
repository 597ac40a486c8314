// tovaro-update-bench URL SHA256 FILE
// Downloads the update archive at URL through the program's update download (the digest taken
// as the bytes arrive) into a temporary folder and prints how long the GUI thread stood still:
// at the finish (which ends with the digest comparison) and at most during the download. Then
// the hash times of FILE (the same archive) in memory, OpenSSL's and Qt's, and the time of
// reading the downloaded archive back and hashing it at the end with Qt.

#include "platform.h"
#include "updatedownload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: tovaro-update-bench URL SHA256 FILE\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const QString digest = QString::fromLatin1(argv[2]);
    const QString file = QString::fromLocal8Bit(argv[3]);
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("Tovaro_Update.zip"));

    // The event loop's pulse: a 1 ms timer; a gap between two beats is time the loop stood still.
    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = clock.nsecsElapsed();
    qint64 longestGap = 0;
    qint64 finishedAt = -1;
    qint64 finishGap = -1;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = qMax(longestGap, now - lastBeat);
        if (finishedAt >= 0 && finishGap < 0) {
            finishGap = now - lastBeat;
            QCoreApplication::quit();
        }
        lastBeat = now;
    });

    QNetworkAccessManager network;
    services::UpdateDownload download([&network] { return &network; });
    bool verified = false;
    qint64 startedAt = 0;
    QObject::connect(&download, &services::UpdateDownload::finished,
                     [&](services::UpdateDownload::Outcome outcome, const QString &) {
                         verified = outcome == services::UpdateDownload::Outcome::Verified;
                         finishedAt = clock.nsecsElapsed();
                     });
    QTimer::singleShot(0, [&] {
        pulse.start();
        startedAt = clock.nsecsElapsed();
        download.start(url, archive, digest);
    });
    app.exec();
    if (!verified) {
        std::fprintf(stderr, "tovaro-update-bench: the download did not verify\n");
        return 1;
    }
    const qint64 size = QFile(archive).size();
    std::printf("update archive MiB = %.1f\n", double(size) / (1024.0 * 1024.0));
    std::printf("update download ms = %.0f\n", ms(finishedAt - startedAt));
    std::printf("update gui block at finish ms = %.2f\n", ms(finishGap));
    std::printf("update gui block max during download ms = %.2f\n", ms(longestGap));

    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = source.readAll();
    QElapsedTimer timer;
    timer.start();
    platform::Sha256 openssl;
    openssl.add(bytes);
    const QByteArray fast = openssl.result();
    std::printf("update hash ms (OpenSSL, in memory) = %.0f\n", ms(timer.nsecsElapsed()));
    timer.restart();
    const QByteArray slow = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    std::printf("update hash ms (Qt, in memory) = %.0f\n", ms(timer.nsecsElapsed()));
    timer.restart();
    QFile downloaded(archive);
    downloaded.open(QIODevice::ReadOnly);
    const QByteArray readBack = QCryptographicHash::hash(downloaded.readAll(), QCryptographicHash::Sha256);
    std::printf("update read back and hash ms (Qt, at the end) = %.0f\n", ms(timer.nsecsElapsed()));
    return fast == slow && readBack == fast && QString::fromLatin1(fast.toHex()) == digest ? 0 : 1;
}
