/*
 * Makes file systems that refuse writes and keeps a test's database folder on one of them.
 * UnwritableListDisk picks the disk from the setup word: an ext4 image on a loop device for
 * "running", otherwise a tmpfs. On a tmpfs the test first makes and closes its list, then calls
 * makeUnwritable, which remounts the whole disk or binds the database file read-only. The loop
 * disk instead turns read-only under open files through failAsReadOnly. Failed mount calls and
 * tools leave their reason as text for errorString.
 */
#include "unwritabledisk.h"

#include "sqltestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace testutil {

namespace {

// Runs `program` with `arguments`; false with `*error` set when it cannot run or fails.
bool runTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False from waitForFinished covers both a tool that could not start and one that ran out of
    // time.
    if (!process.waitForFinished(kEventTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

// Reads errno, so it must be called directly after the failed system call.
QString mountError(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool remountReadOnly(const QString &mountPoint, QString *error)
{
    // A remount ignores the source and the file system type, hence the null pointers.
    if (::mount(nullptr, QFile::encodeName(mountPoint).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
        return true;
    *error = mountError("remounting read-only");
    return false;
}

bool bindReadOnly(const QString &path, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    // Linux ignores the read-only flag while it creates a bind mount, so the flag needs the second
    // call.
    if (::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        *error = mountError("binding the file");
        return false;
    }
    // MS_BIND limits the remount to this one mount point; without it the whole file system would
    // be made read-only.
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
    // m_image is already set here, so the destructor removes the folder after any failure from
    // this point on.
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
    // The folder holds both the image and the mount point. It is removed after the unmount, so the
    // removal does not walk into the mounted disk.
    if (!m_image.isEmpty())
        QDir(QFileInfo(m_image).absolutePath()).removeRecursively();
}

// On a disk that was never mounted this returns false and leaves m_error alone, so the
// constructor's reason stays readable.
bool ScopedLoopDisk::failAsReadOnly()
{
    // ext4's "abort" acts as an error the file system cannot go on from.
    return m_mounted
        && runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,abort"), m_path}, &m_error);
}

void addUnwritableListRows()
{
    // The setup words must match those compared in the constructor and in makeUnwritable().
    // "folder" matches none of them and so gets the plain remount.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("cause");
    QTest::newRow("read-only folder") << "folder" << "cannot be written: read-only file system";
    QTest::newRow("read-only folder, log files left") << "folder with log" << "cannot be written: read-only file system";
    QTest::newRow("read-only database file") << "file" << "It can only be read: read-only file system";
    QTest::newRow("folder made read-only while running") << "running" << "cannot be written: read-only file system";
}

UnwritableListDisk::UnwritableListDisk(const QString &setup) : m_setup(setup)
{
    // Exactly one of the two pointers is set, for the object's whole life; isMounted(), path() and
    // errorString() rely on that.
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
    // An error from makeUnwritable() comes after a mount that worked, so it goes before the disk's
    // own text.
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
    // Both folder cases end here. The log files had to be left before this step, since nothing can
    // be created on the disk afterwards.
    return remountReadOnly(m_tmpfs->path(), &m_error);
}

bool UnwritableListDisk::failAsReadOnly()
{
    return m_loopDisk && m_loopDisk->failAsReadOnly();
}

} // namespace testutil
