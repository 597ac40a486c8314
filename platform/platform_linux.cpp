/*
 * Carries out the system layer with OpenSSL and Linux calls. Both AES functions run through
 * aesCbc(), and rsaSha256Verify() uses only a key that parseRsaPublicKey() accepted, while the PEM
 * reader does its own parsing. syncPath() goes through fullSync(), which like dataSync() asks the
 * test hook before the kernel; folderWriteProblem() calls fsync() directly. The boot id, mount id
 * and block device questions likewise try a process-wide Seam first and turn to the system when it
 * is empty.
 */
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#ifndef STATX_MNT_ID_UNIQUE
// Older system headers lack this flag; a kernel that does not know it leaves the bit out of
// stx_mask, which mountId() checks.
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace platform {

bool randomBytes(void *out, qsizetype count)
{
    // RAND_bytes() takes an int, so a larger count is refused here instead of being cut short by
    // the cast.
    if (count < 0 || count > INT_MAX)
        return false;
    if (count == 0)
        return true;
    return RAND_bytes(static_cast<unsigned char *>(out), static_cast<int>(count)) == 1;
}

// A count of 0 succeeds with an empty array too, so an empty result means failure only when bytes
// were asked for.
QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (!randomBytes(bytes.data(), count))
        return {};
    return bytes;
}

namespace {

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Runs either direction of the cipher in one pass. `ok` starts false, so each early return reports
// failure without further work. Callers need `ok` to tell a failure from a valid empty result,
// such as the decryption of an encrypted empty text.
QByteArray aesCbc(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input, bool *ok)
{
    if (ok)
        *ok = false;
    // The limit of INT_MAX - 32 keeps both the length passed to OpenSSL and the output size below
    // within an int.
    if (key.size() != 32 || iv.size() != 16 || input.size() > INT_MAX - 32)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return {};
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return {};
    // Padding adds 1 to 16 bytes, which the 32 spare bytes cover. Encrypting 16 bytes writes 16 in
    // the update and a whole padding block of 16 at the end, so the 48-byte buffer is cut to 32.
    QByteArray out(input.size() + 32, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         static_cast<int>(input.size())) != 1)
        return {};
    // On decryption this is where a bad padding or an input that is not whole blocks shows up; the
    // bytes already decrypted are dropped with `out`.
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1)
        return {};
    out.resize(written + tail);
    if (ok)
        *ok = true;
    return out;
}

} // namespace

QByteArray aes256CbcEncrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &plain, bool *ok)
{
    return aesCbc(true, key, iv, plain, ok);
}

QByteArray aes256CbcDecrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &cipher, bool *ok)
{
    return aesCbc(false, key, iv, cipher, ok);
}

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};

constexpr int kMinimumRsaBits = 2048;

// The RSA public key in `der` (SubjectPublicKeyInfo, else PKCS#1 RSAPublicKey), or null when
// `der` is anything else, holds a key of another type, or carries bytes after the key.
PkeyPtr parseRsaPublicKey(const QByteArray &der)
{
    if (der.isEmpty())
        return {};
    const auto *begin = reinterpret_cast<const unsigned char *>(der.constData());
    const auto *end = begin + der.size();
    const long length = static_cast<long>(der.size());

    // The d2i functions move `p` past what they read, so it must go back to `begin` before the
    // second format is tried, and `p != end` afterwards reveals trailing bytes.
    const unsigned char *p = begin;
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, length));
    if (!key) {
        p = begin;
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length));
    }
    if (!key || p != end)
        return {};
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) < kMinimumRsaBits)
        return {};
    // An even modulus or an exponent of 1 (which makes any padded digest its own signature).
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> check(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return {};
    return key;
}

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

struct BignumDeleter {
    void operator()(BIGNUM *number) const { BN_free(number); }
};

// BN_num_bytes() counts only the bytes needed, which is why no leading zero appears: 65537 becomes
// the three bytes 01 00 01.
QByteArray bignumBytes(const BIGNUM *number)
{
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes;
}

} // namespace

bool rsaSha256Verify(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature)
{
    if (signature.isEmpty())
        return false;
    const PkeyPtr key = parseRsaPublicKey(derPublicKey);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md(EVP_MD_CTX_new());
    if (!md)
        return false;
    EVP_PKEY_CTX *pctx = nullptr; // owned by `md`
    if (EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for an error, so it has to
    // be compared with 1 and not used as a truth value.
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()),
                            static_cast<size_t>(data.size()))
        == 1;
}

bool rsaPublicKeyFromPem(const QByteArray &pem, QByteArray *modulus, QByteArray *exponent, QString *error)
{
    const auto fail = [error](const char *reason) {
        if (error)
            *error = QString::fromLatin1(reason);
        return false;
    };
    if (pem.isEmpty() || pem.size() > INT_MAX)
        return fail("no key text");
    // The BIO reads `pem` in place without copying it, so `pem` has to stay unchanged until the
    // remaining text has been checked below.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return fail("out of memory");
    char *name = nullptr;
    char *header = nullptr;
    unsigned char *data = nullptr;
    long dataSize = 0;
    // PEM_read_bio() skips lines ahead of the first BEGIN line, so text before the key is
    // accepted; only what follows it is checked.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &dataSize) != 1)
        return fail("no PEM public key");
    // The type and the DER bytes are copied so that OpenSSL's three buffers can be freed at once,
    // before any of the later returns.
    const QByteArray type(name);
    const QByteArray der(reinterpret_cast<const char *>(data), dataSize);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    PkeyPtr key;
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    if (type == "PUBLIC KEY")
        key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    else if (type == "RSA PUBLIC KEY")
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    // The DER inside the PEM block must be used up exactly, as in parseRsaPublicKey().
    if (key && p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        key.reset();
    if (!key)
        return fail("no PEM public key");
    // Whatever follows the key must be blank.
    char *rest = nullptr;
    // The BIO now stands just after the END line, so this yields the unread remainder. A final
    // newline is trimmed away, but a second PEM block is refused.
    const long restSize = BIO_get_mem_data(bio.get(), &rest);
    if (!QByteArray(rest, restSize).trimmed().isEmpty())
        return fail("text after the key");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return fail("not an RSA key");
    // Starting from null makes EVP_PKEY_get_bn_param() allocate the numbers, which this function
    // then owns.
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1
        || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
        // The modulus may already be allocated when reading the exponent fails; BN_free() accepts
        // null for whichever was not.
        BN_free(n);
        BN_free(e);
        return fail("unreadable RSA key");
    }
    const std::unique_ptr<BIGNUM, BignumDeleter> ownN(n);
    const std::unique_ptr<BIGNUM, BignumDeleter> ownE(e);
    if (modulus)
        *modulus = bignumBytes(n);
    if (exponent)
        *exponent = bignumBytes(e);
    return true;
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_context));
}

// Without a context (its allocation failed) this and add() do nothing, and result() returns an
// empty array, so a caller sees the failure only there.
void Sha256::reset()
{
    if (m_context)
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(m_context), EVP_sha256(), nullptr);
}

void Sha256::add(const char *data, qsizetype size)
{
    if (m_context && size > 0)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_context), data, static_cast<size_t>(size));
}

// Finishing a digest uses up the context's state, so the context is started afresh before
// returning, also after an error. Data added later therefore belongs to a new digest, and a second
// call straight away gives the digest of no data.
QByteArray Sha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (!m_context
        || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_context), reinterpret_cast<unsigned char *>(digest.data()),
                              &length)
            != 1
        || length != 32)
        digest.clear();
    reset();
    return digest;
}

// An empty file gives the 32-byte digest of no data, so an empty array stands for failure alone. A
// read error halfway returns empty as well, not the digest of the part read so far.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.add(buffer.constData(), read);
    }
    return hash.result();
}

// Creates the parents, then the folder, and tightens the folder's mode last. The mask 07700 keeps
// the owner and special bits and clears the rest: a folder of ours with mode 0755 becomes 0700.
bool makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Cleaning drops a trailing slash, without which the parent would come out wrong: "/a/b/"
    // becomes "/a/b" with the parent "/a". For the root, parent and path are equal and there is
    // nothing to create above it.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QDir().mkpath(parent))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST is no failure yet, since the name may already be a folder; the stat() below decides
    // that.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // mkdir applies the umask, which can only take bits away; an older folder of ours may have
    // been created readable by everyone.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(native.constData(), info.st_mode & 07700);
    return true;
}

namespace {

// One replaceable answer of the system (a test seam); callers copy the pointer under the lock
// and call it without.
template<typename Function>
class Seam
{
public:
    // An empty function is stored as a null pointer, which the callers of get() take as "ask the
    // system". The copy for sharing is made before the lock is taken.
    void set(Function function)
    {
        std::shared_ptr<const Function> next;
        if (function)
            next = std::make_shared<const Function>(std::move(function));
        QMutexLocker locker(&mutex);
        current = std::move(next);
    }
    // The returned pointer keeps the function alive during the caller's call, even when set()
    // replaces it on another thread meanwhile. Calling it outside the lock lets a hook block, or
    // call set() itself, without a deadlock.
    std::shared_ptr<const Function> get()
    {
        QMutexLocker locker(&mutex);
        return current;
    }

private:
    QMutex mutex;
    std::shared_ptr<const Function> current;
};

// A static local is built once, on first use, even with several threads arriving together; the
// three accessors below work the same way.
Seam<std::function<bool(int)>> &syncHook()
{
    static Seam<std::function<bool(int)>> seam;
    return seam;
}

Seam<std::function<QByteArray()>> &bootIdSource()
{
    static Seam<std::function<QByteArray()>> seam;
    return seam;
}

Seam<std::function<QByteArray(const QString &)>> &mountIdSource()
{
    static Seam<std::function<QByteArray(const QString &)>> seam;
    return seam;
}

Seam<std::function<bool(const QString &)>> &localBlockDeviceSource()
{
    static Seam<std::function<bool(const QString &)>> seam;
    return seam;
}

// False (errno EIO) when the test hook fails the sync.
bool syncAllowed(int fd)
{
    if (const auto hook = syncHook().get(); hook && !(*hook)(fd)) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace

// A negative descriptor is turned away before the hook, so a hook is not called with one. When the
// hook refuses, fsync() is skipped and errno stays EIO.
bool fullSync(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return syncAllowed(fd) && ::fsync(fd) == 0;
}

bool dataSync(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return syncAllowed(fd) && ::fdatasync(fd) == 0;
}

void startWriteback(int fd, qint64 offset, qint64 length)
{
    // A length of 0 must stop here because sync_file_range() takes it to mean "up to the end of
    // the file".
    if (fd < 0 || offset < 0 || length <= 0)
        return;
    ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
}

bool syncPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Read-only is enough for fsync(), and it is the only access mode in which a folder can be
    // opened.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fullSync(fd);
    ::close(fd);
    return synced;
}

// Only the first letter changes: "Permission denied" becomes "permission denied", ready to follow
// a colon in a longer message.
QString errorText(int errorNumber)
{
    QString text = QString::fromLocal8Bit(std::strerror(errorNumber));
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

QString fileWriteProblem(const QString &path)
{
    // With neither O_CREAT nor O_TRUNC this leaves the content alone and does not make a missing
    // file, which is reported as a problem instead. A symbolic link at the name is reported too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errorText(errno);
    ::close(fd);
    return {};
}

// The cheap access() check comes first, and the probe file is made only when that passes. The
// first error found is kept in `problem`, so the clean-up calls afterwards cannot replace it.
QString folderWriteProblem(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    int problem = 0;
    if (::access(native.constData(), W_OK) != 0) {
        problem = errno;
    } else {
        const QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".write-check")));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            problem = errno;
        } else {
            // A file system may put off allocating blocks until write-back, so a full disk can
            // show up only in the fsync().
            if (::write(fd, "x", 1) != 1 || ::fsync(fd) != 0)
                problem = errno;
            ::close(fd);
            ::unlink(probe.constData());
        }
    }
    return problem == 0 ? QString() : errorText(problem);
}

Reservation reserveFileSpace(int fd, qint64 size)
{
    if (fd < 0 || size < 0)
        return Reservation::Failed;
    // fallocate() rejects a length of 0 with EINVAL, which would otherwise come back as Failed.
    if (size == 0)
        return Reservation::Reserved;
    // fallocate(2) itself, not posix_fallocate(3): where the file system cannot allocate,
    // the C library's fallback would write every block of the file.
    for (;;) {
        // Mode 0 also extends the file: reserving 4096 bytes for a 100-byte file makes it 4096
        // long, with the added part reading as zeros. A file already longer keeps its length.
        if (::fallocate(fd, 0, 0, off_t(size)) == 0)
            return Reservation::Reserved;
        switch (errno) {
        case EINTR:
            // This continues the enclosing loop, not the switch, so an interrupted call is made
            // again.
            continue;
        case EOPNOTSUPP:
        case ENOSYS:
            return Reservation::Unsupported;
        case ENOSPC:
        case EDQUOT:
            return Reservation::NoSpace;
        default:
            return Reservation::Failed;
        }
    }
}

QByteArray bootId()
{
    // The source is asked on each call, ahead of the cached text, so a test can replace the id
    // even after the real one was read.
    if (const auto source = bootIdSource().get())
        return (*source)();
    // It cannot change while this process runs.
    static const QByteArray id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll().trimmed();
    }();
    return id;
}

QByteArray mountId(const QString &path)
{
    if (const auto source = mountIdSource().get())
        return (*source)(path);
    const QByteArray native = QFile::encodeName(path);
    struct statx info {};
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID_UNIQUE, &info) != 0)
        return {};
    // Only the unique number: the older one is reused by the next mount, which could be the
    // same disk after it was pulled out, its unwritten pages gone.
    if (!(info.stx_mask & STATX_MNT_ID_UNIQUE))
        return {};
    // The number is given as decimal text, so a mount numbered 1234 is named "1234".
    return QByteArray::number(quint64(info.stx_mnt_id));
}

// Decides by the file system's magic number alone. It is compared as unsigned long so that values
// with the top bit set, such as 0xca451a4e, still match where f_type is a signed 32-bit type.
bool onLocalBlockDevice(const QString &path)
{
    if (const auto source = localBlockDeviceSource().get())
        return (*source)(path);
    const QByteArray native = QFile::encodeName(path);
    struct statfs info {};
    if (::statfs(native.constData(), &info) != 0)
        return false;
    // Disk file systems written back by this kernel; network, FUSE, memory and stacked file
    // systems (whose lower layer is unknown here) are not among them.
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x3153464aUL:    // jfs
    case REISERFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC: // vfat
    case 0x2011bab0UL:    // exfat
    case 0x5346544eUL:    // ntfs
    case 0x7366746eUL:    // ntfs3
    case 0x482bUL:        // hfsplus
    case NILFS_SUPER_MAGIC:
    case 0x15013346UL:    // udf
    case 0xca451a4eUL:    // bcachefs
    case 0x2fc12fc1UL:    // zfs
        return true;
    // A file system not listed above counts as not local, the same answer as a failed statfs();
    // supporting another one takes its own case.
    default:
        return false;
    }
}

// An empty source clears the replacement, and the next bootId() returns the kernel's id again.
void setBootIdSource(std::function<QByteArray()> source)
{
    bootIdSource().set(std::move(source));
}

void setMountIdSource(std::function<QByteArray(const QString &)> source)
{
    mountIdSource().set(std::move(source));
}

void setLocalBlockDeviceSource(std::function<bool(const QString &)> source)
{
    localBlockDeviceSource().set(std::move(source));
}

// A sync that has already fetched the old hook still finishes with it; only later ones see the new
// hook.
void setSyncHook(std::function<bool(int)> hook)
{
    syncHook().set(std::move(hook));
}

// The arguments come in pairs of option and value, and the encoder pair has to stay first, as the
// header promises.
QStringList h264EncodeArguments()
{
    // Software H.264: Debian's ffmpeg has no hardware encoder for it.
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-b:v"), QStringLiteral("6M")};
}

} // namespace platform
