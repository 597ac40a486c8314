/*
 * Produces test content by arithmetic, along with the files, ports and mounts that tests put
 * around it. Each 8-byte word of a stream is a mix of its seed and word index, so fillGenerated
 * can start at any offset; generatedBytes, generatedSha256 and writeGeneratedFile all build on it
 * and so agree byte for byte. isOneOf recognises such content in a file by its hash alone. The
 * other helpers wrap Qt file and socket classes and Linux mount calls, and report failure by
 * return value or, in ScopedTmpfs, by an error string.
 */
#include "testutil.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace testutil {

namespace {

constexpr qint64 kBlock = 1024 * 1024;

// The SplitMix64 mixing step. It maps 64-bit values one to one, and unsigned overflow wraps by
// definition. Changing a constant changes every generated byte and hash.
quint64 splitmix64(quint64 x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The 8 bytes of word `index` of stream `seed`.
inline quint64 word(quint64 seed, quint64 index)
{
    return splitmix64(seed * 0xD6E8FEB86659FD93ULL + index);
}

} // namespace

void fillGenerated(char *out, qint64 offset, qint64 length, quint64 seed)
{
    if (length <= 0 || offset < 0)
        return;
    qint64 pos = offset;
    const qint64 end = offset + length;
    while (pos < end) {
        const quint64 index = quint64(pos) / 8;
        // Offset 13 with length 10 starts at byte 5 of word 1, takes 3 bytes to reach offset 16,
        // then takes the remaining 7 from word 2.
        const int inWord = int(pos % 8);
        const quint64 v = word(seed, index);
        if (inWord == 0 && end - pos >= 8) {
            // Lowest byte first by shifting, so the content is the same on a host of either byte
            // order.
            for (int i = 0; i < 8; ++i)
                out[i] = char((v >> (8 * i)) & 0xff);
            out += 8;
            pos += 8;
            continue;
        }
        const int take = int(qMin<qint64>(8 - inWord, end - pos));
        for (int i = 0; i < take; ++i)
            out[i] = char((v >> (8 * (inWord + i))) & 0xff);
        out += take;
        pos += take;
    }
}

QByteArray generatedBytes(qint64 offset, qint64 length, quint64 seed)
{
    if (length <= 0)
        return {};
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    fillGenerated(out.data(), offset, length, seed);
    return out;
}

QByteArray generatedSha256(qint64 size, quint64 seed)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buf(qsizetype(qMin(size, kBlock)), Qt::Uninitialized);
    for (qint64 pos = 0; pos < size; pos += kBlock) {
        // 2.5 MiB is hashed as blocks of 1 MiB, 1 MiB and 512 KiB. A size of 0 skips the loop and
        // gives the digest of empty input.
        const qint64 n = qMin(kBlock, size - pos);
        fillGenerated(buf.data(), pos, n, seed);
        hash.addData(QByteArrayView(buf.constData(), qsizetype(n)));
    }
    return hash.result().toHex();
}

bool writeGeneratedFile(const QString &path, qint64 size, quint64 seed)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buf(qsizetype(qMin(size, kBlock)), Qt::Uninitialized);
    for (qint64 pos = 0; pos < size; pos += kBlock) {
        const qint64 n = qMin(kBlock, size - pos);
        fillGenerated(buf.data(), pos, n, seed);
        if (f.write(buf.constData(), n) != n)
            return false;
    }
    // QFile buffers writes, so an error such as a full disk may only show when the buffer is
    // flushed.
    return f.flush();
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray fileSha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex();
}

bool isOneOf(const QString &path, const QList<GeneratedVersion> &versions)
{
    const QByteArray hash = fileSha256(path);
    // An unreadable file has an empty hash and matches nothing. Each version's whole stream is
    // generated again until one matches.
    return !hash.isEmpty() && std::any_of(versions.begin(), versions.end(), [&](const GeneratedVersion &v) {
        return hash == generatedSha256(v.size, v.seed);
    });
}

bool writeFile(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size() && f.flush();
}

QByteArray readFile(const QString &path, bool *ok)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    const QByteArray data = f.readAll();
    if (ok)
        *ok = f.error() == QFileDevice::NoError;
    return data;
}

quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

bool waitForLoopbackPort(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // An attempt gets the time left, but at least 50 ms and at most 1 s, so one stalled
        // connect cannot use up a long deadline.
        if (socket.waitForConnected(qMax(qint64(50), qMin(qint64(1000), deadline.remainingTime())))) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

ScopedTmpfs::ScopedTmpfs(qint64 sizeBytes)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return;
    }
    // Otherwise the folder would go when this constructor returns; from here on the destructor
    // removes it.
    dir.setAutoRemove(false);
    m_path = dir.path();
    // The lower bound matters for 0, which tmpfs takes as no limit at all.
    const QByteArray options = "size=" + QByteArray::number(qMax<qint64>(sizeBytes, 4096)) + ",mode=0700";
    const QByteArray target = QFile::encodeName(m_path);
    if (::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        // The message is built before rmdir, which may change errno.
        m_error = QStringLiteral("mounting a tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        QDir().rmdir(m_path);
        return;
    }
    m_mounted = true;
}

ScopedTmpfs::~ScopedTmpfs()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

bool fillFreeSpace(const QString &fillerPath, qint64 leaveFree)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(QFileInfo(fillerPath).absolutePath()).constData(), &info) != 0)
        return false;
    // With 8 MiB available and 1 MiB to leave, 7 MiB are written. When less than leaveFree is
    // available, no file is made and the result is true.
    const qint64 size = qint64(info.f_bavail) * qint64(info.f_frsize) - leaveFree;
    if (size <= 0)
        return true;
    QFile filler(fillerPath);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Real bytes are written because merely resizing a file would leave it sparse and take no
    // space.
    const QByteArray block(qsizetype(kBlock), '\x5a');
    for (qint64 written = 0; written < size;) {
        const qint64 n = qMin(kBlock, size - written);
        if (filler.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return filler.flush();
}

} // namespace testutil
