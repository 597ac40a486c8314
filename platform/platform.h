#pragma once
// The thin layer between Tovaro and the operating system: secure random bytes, AES-256-CBC,
// RSA signature checks, private folders and durable file syncs. Every caller goes through these functions; the Linux source sits
// beside this header and another system's source can be added next to it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Fills `out` with `count` cryptographically secure random bytes. False when the system
// source failed (the buffer's content is then unspecified).
bool randomBytes(void *out, qsizetype count);

// `count` secure random bytes, or an empty array on failure.
QByteArray randomBytes(qsizetype count);

// AES-256-CBC with PKCS#7 padding. `key` must be 32 bytes and `iv` 16 bytes. On failure
// `ok` (when given) is set false and an empty array is returned; a wrong key usually fails
// the padding check on decryption, but not always.
QByteArray aes256CbcEncrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &plain, bool *ok = nullptr);
QByteArray aes256CbcDecrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &cipher, bool *ok = nullptr);

// RSA PKCS#1 v1.5 signature with SHA-256 over `data`, checked against a DER public key
// (PKCS#1 RSAPublicKey or SubjectPublicKeyInfo). Only RSA keys of at least 2048 bits that pass
// the public-key check (odd modulus, odd exponent above 1) are accepted: an EC, DSA or RSA-PSS
// key in the same wrapper, a shorter key or a degenerate one is refused. The DER text must be
// exactly one key: bytes after it make the check fail.
bool rsaSha256Verify(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature);

// The big-endian modulus and public exponent (without leading zero bytes) of the RSA public
// key in `pem` ("PUBLIC KEY" or "RSA PUBLIC KEY"). False, with the reason in `error`, for
// anything else: no PEM key, another key type, text after the key.
bool rsaPublicKeyFromPem(const QByteArray &pem, QByteArray *modulus, QByteArray *exponent, QString *error = nullptr);

// SHA-256 computed piece by piece.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, qsizetype size);
    void add(const QByteArray &data) { add(data.constData(), data.size()); }
    // The 32-byte digest of everything added since construction or the last reset().
    QByteArray result();
    void reset();

private:
    void *m_context;
};

// The SHA-256 of a file's content, read in pieces; empty when it cannot be read.
QByteArray fileSha256(const QString &path);

// Makes sure `path` is a folder only its owner can enter: missing parents are created with the
// usual mode, the folder itself with 0700. An existing folder owned by this user loses its
// group and other permission bits (its owner bits are left as they are); one owned by someone
// else is left alone. True when `path` is a folder afterwards.
bool makePrivateFolder(const QString &path);

// Flushes a file's data and metadata to stable storage (the strongest sync the system has).
// Both syncs fail with errno set; a write-back error of the file is reported once.
bool fullSync(int fd);
// Flushes a file's data (metadata only where needed to read the data back).
bool dataSync(int fd);
// Asks the system to start writing the file's bytes from `offset` on (`length` of them) to the
// disk, without waiting: a later sync of the file then has less left to wait for. Best effort.
void startWriteback(int fd, qint64 offset, qint64 length);
// Opens `path` read-only and fully syncs it. For a folder this makes a rename inside it durable.
bool syncPath(const QString &path);
// Why nothing can be written in `folder` (no access, a read-only or full disk), as the system
// words it, starting in lower case; empty when a small file can be made, written and synced
// there. The small file is asked for because access() says yes on a full disk.
QString folderWriteProblem(const QString &folder);
// Why the existing file `path` cannot be opened for writing, worded as above; empty when it can.
QString fileWriteProblem(const QString &path);
// The system's words for the error number `errorNumber`, starting in lower case.
QString errorText(int errorNumber);

// What reserveFileSpace() achieved.
enum class Reservation {
    Reserved,    // the blocks are allocated and the file is at least `size` bytes long
    Unsupported, // the file system cannot reserve space (the caller sizes the file instead)
    NoSpace,     // not enough room on the disk (or in the user's quota)
    Failed,      // any other error
};
// Allocates the first `size` bytes of an open file on the disk, so that writing them later
// cannot fail for want of space; the file grows to `size` when it is shorter. Never writes
// the blocks itself where the file system has no fast way to allocate them.
Reservation reserveFileSpace(int fd, qint64 size);

// The machine's boot id: a text that changes with every boot (so a crash of the machine, which
// loses what only the page cache held, is told apart from the end of a process). Empty when
// it cannot be read.
QByteArray bootId();

// A text naming the mount that holds `path`, unique for the rest of this boot: a mount that
// ends and a new one (the same disk mounted again, say) never share it. Empty when the system
// cannot name mounts so (Linux before 6.8 reuses its mount numbers) or `path` cannot be read.
QByteArray mountId(const QString &path);

// `path` lies on a local file system on a block device, whose page cache is written back by
// this kernel alone: not a network or FUSE file system (whose server or daemon may drop what
// the client cached), not memory. False when unknown.
bool onLocalBlockDevice(const QString &path);

// ffmpeg arguments that re-encode a video stream to H.264 at about 6 Mbit/s for an MP4
// container: the codec option first ("-c:v", the encoder), then its settings.
QStringList h264EncodeArguments();

// ---- test seams ----
// Each replaces one answer of the system until it is set again with an empty function; they
// may be set while other threads call the functions above.
void setBootIdSource(std::function<QByteArray()> source);
void setMountIdSource(std::function<QByteArray(const QString &path)> source);
void setLocalBlockDeviceSource(std::function<bool(const QString &path)> source);
// Runs on the calling thread before every fullSync() and dataSync() (so also syncPath()), with
// the descriptor; it may block. When it returns false the sync fails with EIO without
// reaching the system.
void setSyncHook(std::function<bool(int fd)> hook);

} // namespace platform
