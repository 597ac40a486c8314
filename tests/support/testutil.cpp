#include "testutil.h"

#include "sqltestutil.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace testutil {

namespace {

constexpr qint64 kBlock = 1024 * 1024;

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
        const int inWord = int(pos % 8);
        const quint64 v = word(seed, index);
        if (inWord == 0 && end - pos >= 8) {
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
    dir.setAutoRemove(false);
    m_path = dir.path();
    const QByteArray options = "size=" + QByteArray::number(qMax<qint64>(sizeBytes, 4096)) + ",mode=0700";
    const QByteArray target = QFile::encodeName(m_path);
    if (::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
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

namespace {

// Runs `program` with `arguments`; false with `*error` set when it cannot run or fails.
bool runTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kEventTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

QString mountError(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool remountReadOnly(const QString &mountPoint, QString *error)
{
    if (::mount(nullptr, QFile::encodeName(mountPoint).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
        return true;
    *error = mountError("remounting read-only");
    return false;
}

bool bindReadOnly(const QString &path, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    if (::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        *error = mountError("binding the file");
        return false;
    }
    if (::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        *error = mountError("making the bound file read-only");
        ::umount2(target.constData(), MNT_DETACH);
        return false;
    }
    return true;
}

ScopedLoopDisk::ScopedLoopDisk(qint64 sizeBytes)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return;
    }
    dir.setAutoRemove(false);
    m_path = dir.filePath(QStringLiteral("disk"));
    m_image = dir.filePath(QStringLiteral("disk.img"));
    QFile image(m_image);
    if (!QDir().mkpath(m_path) || !image.open(QIODevice::WriteOnly) || !image.resize(sizeBytes)) {
        m_error = QStringLiteral("cannot make the disk image");
        return;
    }
    image.close();
    // errors=remount-ro: what a disk error does to the file system is what failAsReadOnly() asks for.
    if (!runTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image}, &m_error)
        || !runTool(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("ext4"), QStringLiteral("-o"),
                     QStringLiteral("loop,errors=remount-ro"), m_image, m_path},
                    &m_error))
        return;
    m_mounted = true;
}

ScopedLoopDisk::~ScopedLoopDisk()
{
    // The loop device is released with its last user (mount sets it to clear itself).
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    if (!m_image.isEmpty())
        QDir(QFileInfo(m_image).absolutePath()).removeRecursively();
}

bool ScopedLoopDisk::failAsReadOnly()
{
    // ext4's "abort" acts as an error the file system cannot go on from.
    return m_mounted
        && runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,abort"), m_path}, &m_error);
}

void addUnwritableListRows()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("cause");
    QTest::newRow("read-only folder") << "folder" << "cannot be written: read-only file system";
    QTest::newRow("read-only folder, log files left") << "folder with log" << "cannot be written: read-only file system";
    QTest::newRow("read-only database file") << "file" << "It can only be read: read-only file system";
    QTest::newRow("folder made read-only while running") << "running" << "cannot be written: read-only file system";
}

UnwritableListDisk::UnwritableListDisk(const QString &setup) : m_setup(setup)
{
    if (setup == QLatin1String("running"))
        m_loopDisk = std::make_unique<ScopedLoopDisk>(32 * 1024 * 1024);
    else
        m_tmpfs = std::make_unique<ScopedTmpfs>(8 * 1024 * 1024);
}

UnwritableListDisk::~UnwritableListDisk() = default;

bool UnwritableListDisk::isMounted() const
{
    return m_loopDisk ? m_loopDisk->isMounted() : m_tmpfs->isMounted();
}

QString UnwritableListDisk::path() const
{
    return m_loopDisk ? m_loopDisk->path() : m_tmpfs->path();
}

QString UnwritableListDisk::errorString() const
{
    if (!m_error.isEmpty())
        return m_error;
    return m_loopDisk ? m_loopDisk->errorString() : m_tmpfs->errorString();
}

bool UnwritableListDisk::makeUnwritable(const QString &databasePath)
{
    if (m_loopDisk)
        return false;
    // What a clean quit leaves now and then: the log and the shared memory beside the file.
    if (m_setup == QLatin1String("folder with log") && !leaveLogFilesBehind(databasePath)) {
        m_error = QStringLiteral("the log files were not left behind");
        return false;
    }
    if (m_setup == QLatin1String("file"))
        return bindReadOnly(databasePath, &m_error);
    return remountReadOnly(m_tmpfs->path(), &m_error);
}

bool UnwritableListDisk::failAsReadOnly()
{
    return m_loopDisk && m_loopDisk->failAsReadOnly();
}

bool fillFreeSpace(const QString &fillerPath, qint64 leaveFree)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(QFileInfo(fillerPath).absolutePath()).constData(), &info) != 0)
        return false;
    const qint64 size = qint64(info.f_bavail) * qint64(info.f_frsize) - leaveFree;
    if (size <= 0)
        return true;
    QFile filler(fillerPath);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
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
