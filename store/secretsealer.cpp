#include "secretsealer.h"

#include "platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kIvSize = 16;
constexpr char kRetiredPrefix[] = "MACKEY1:";

struct KeyState {
    QMutex mutex;
    bool loaded = false;
    QByteArray key;
    QByteArray testKey;
    std::function<void()> beforeRename;
};

KeyState &keyState()
{
    static KeyState state;
    return state;
}

// `count` secure random bytes; when the system source fails, each byte is the top 8 bits of a
// 32-bit value from a freshly and securely seeded generator.
QByteArray secureRandom(qsizetype count)
{
    QByteArray bytes = platform::randomBytes(count);
    if (bytes.size() == count)
        return bytes;
    bytes = QByteArray(count, Qt::Uninitialized);
    QRandomGenerator generator = QRandomGenerator::securelySeeded();
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(generator.generate() >> 24);
    return bytes;
}

QString keyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// A key for this process only, after the key file could not be used.
QByteArray memoryOnlyKey()
{
    return secureRandom(kKeySize);
}

// A free name for a key file of the wrong size: ".dbkey.bad-<stamp>", with "-2", "-3", ...
// added when several are moved aside within one second.
QString badKeyPath(const QString &path)
{
    const QString base = path + QStringLiteral(".bad-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QStringLiteral("-%1").arg(n);
    return candidate;
}

// Writes `key` to a fresh temporary file (mode 0600 from its creation), syncs it and renames it
// to `path`. Never replaces an existing file at `path`.
bool storeNewKey(const QString &folder, const QString &path, const QByteArray &key,
                 const std::function<void()> &beforeRename)
{
    QString tempPath;
    QFile temp;
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempPath = path + QStringLiteral(".new-") + QString::fromLatin1(secureRandom(6).toHex());
        temp.setFileName(tempPath);
        if (temp.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            break;
    }
    if (!temp.isOpen())
        return false;
    const bool written = temp.write(key) == key.size() && temp.flush() && platform::fullSync(temp.handle());
    temp.close();
    if (written && beforeRename)
        beforeRename();
    // QFile::rename never replaces an existing file: when another process stored its key
    // first, this rename fails and the caller reads that key.
    if (!written || !QFile::rename(tempPath, path)) {
        QFile::remove(tempPath);
        return false;
    }
    platform::syncPath(folder);
    return true;
}

enum class KeyFileRead { Missing, Unreadable, Refused, WrongSize, Ok };

// Reads the key file without following a symbolic link blindly: a link is read only when what
// it leads to (checked on the opened file) is a regular file of this user. The key file is
// left readable and writable by its owner only.
KeyFileRead readKeyFile(const QString &path, QByteArray *key, qsizetype *size)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO in its place must not block the open.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool viaLink = false;
    int fd = ::open(native.constData(), flags | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        viaLink = true;
        fd = ::open(native.constData(), flags);
        if (fd < 0)
            return KeyFileRead::Refused;
    } else if (fd < 0) {
        return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unreadable;
    }

    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool ours = regular && info.st_uid == ::geteuid();
    if (!regular || (viaLink && !ours)) {
        ::close(fd);
        return viaLink ? KeyFileRead::Refused : KeyFileRead::Unreadable;
    }
    if (ours && (info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);

    QByteArray data(kKeySize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    bool failed = false;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (failed)
        return KeyFileRead::Unreadable;
    data.truncate(got);
    *size = data.size() > kKeySize ? qsizetype(info.st_size) : data.size();
    if (data.size() != kKeySize)
        return KeyFileRead::WrongSize;
    *key = data;
    return KeyFileRead::Ok;
}

QByteArray loadKeyUnlocked(const QByteArray &testKey, const std::function<void()> &beforeRename)
{
    if (qEnvironmentVariableIsSet("DM_CREDENTIAL_TEST_MODE")) {
        if (testKey.size() == kKeySize)
            return testKey;
        qWarning().noquote() << "[Database] DM_CREDENTIAL_TEST_MODE is set but no test key was provided; using the key file";
    }

    const QString folder = keyFolder();
    const QString path = dbKeyFilePath();
    if (folder.isEmpty() || !platform::makePrivateFolder(folder)) {
        qWarning().noquote() << "[Database] Could not persist DB key file at" << path << "; secrets will not survive restart.";
        return memoryOnlyKey();
    }

    QByteArray key;
    qsizetype size = 0;
    switch (readKeyFile(path, &key, &size)) {
    case KeyFileRead::Ok:
        return key;
    case KeyFileRead::Unreadable:
        qWarning().noquote() << "[Database] DB key file at" << path
                   << "exists but cannot be read; it is left alone and this session uses a key held in memory"
                   << "(secrets saved now will not survive restart).";
        return memoryOnlyKey();
    case KeyFileRead::Refused:
        qWarning().noquote() << "[Database] DB key file at" << path
                   << "is a symbolic link that does not lead to a regular file of this user; it is refused and"
                   << "this session uses a key held in memory (secrets saved now will not survive restart).";
        return memoryOnlyKey();
    case KeyFileRead::WrongSize: {
        const QString aside = badKeyPath(path);
        if (!QFile::rename(path, aside)) {
            qWarning().noquote() << "[Database] DB key file at" << path << "has" << size
                       << "bytes instead of 32 and could not be moved aside; this session uses a key held in memory"
                       << "(secrets saved now will not survive restart).";
            return memoryOnlyKey();
        }
        qWarning().noquote() << "[Database] DB key file at" << path << "had" << size << "bytes instead of 32; moved it to"
                   << aside << "and created a new key.";
        break;
    }
    case KeyFileRead::Missing:
        break;
    }

    key = secureRandom(kKeySize);
    if (storeNewKey(folder, path, key, beforeRename))
        return key;
    // Another process may have created the file in the meantime: use its key.
    QByteArray theirs;
    if (readKeyFile(path, &theirs, &size) == KeyFileRead::Ok)
        return theirs;
    qWarning().noquote() << "[Database] Could not persist DB key file at" << path << "; secrets will not survive restart.";
    return key;
}

} // namespace

QString dbKeyFilePath()
{
    return QDir(keyFolder()).filePath(QStringLiteral(".dbkey"));
}

QByteArray loadOrCreateDbKey()
{
    KeyState &state = keyState();
    QMutexLocker locker(&state.mutex);
    if (!state.loaded) {
        state.key = loadKeyUnlocked(state.testKey, state.beforeRename);
        state.loaded = true;
    }
    return state.key;
}

void setCredentialTestKey(const QByteArray &key)
{
    KeyState &state = keyState();
    QMutexLocker locker(&state.mutex);
    state.testKey = key;
}

void setKeyRenameHookForTests(std::function<void()> hook)
{
    KeyState &state = keyState();
    QMutexLocker locker(&state.mutex);
    state.beforeRename = std::move(hook);
}

void resetDbKeyForTests()
{
    KeyState &state = keyState();
    QMutexLocker locker(&state.mutex);
    state.loaded = false;
    state.key.clear();
}

QString sealSecret(const QString &plain)
{
    if (plain.isEmpty())
        return plain;
    const QByteArray key = loadOrCreateDbKey();
    const QByteArray iv = secureRandom(kIvSize);
    bool ok = false;
    const QByteArray cipher = platform::aes256CbcEncrypt(key, iv, plain.toUtf8(), &ok);
    if (!ok) {
        qWarning().noquote() << "[Database] encryption failed:" << "the cipher refused the text";
        return QStringLiteral("");
    }
    return QLatin1String(kSealedPrefix) + QString::fromLatin1((iv + cipher).toBase64());
}

QString unsealSecret(const QString &stored, bool *unreadable)
{
    if (unreadable)
        *unreadable = false;
    if (stored.startsWith(QLatin1String(kRetiredPrefix)))
        return QStringLiteral("");
    if (!stored.startsWith(QLatin1String(kSealedPrefix)))
        return stored;

    const QByteArray key = loadOrCreateDbKey();
    const QByteArray data =
        QByteArray::fromBase64(stored.mid(qsizetype(sizeof(kSealedPrefix) - 1)).toLatin1());
    if (data.size() < kIvSize + 1) {
        if (unreadable)
            *unreadable = true;
        return QStringLiteral("");
    }
    bool ok = false;
    const QByteArray plain = platform::aes256CbcDecrypt(key, data.left(kIvSize), data.mid(kIvSize), &ok);
    QString text;
    const char *reason = "wrong key, damaged text or bad padding";
    if (ok) {
        // CBC carries no integrity check: a wrong key passes the padding check now and then,
        // and what it yields is almost never valid UTF-8.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        text = decoder.decode(plain);
        ok = !decoder.hasError();
        reason = "wrong key (the result is not UTF-8)";
    }
    if (!ok) {
        qWarning().noquote() << "[Database] decryption failed:" << reason;
        if (unreadable)
            *unreadable = true;
        return QStringLiteral("");
    }
    return text;
}
