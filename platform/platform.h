#pragma once
// The thin layer between Tovaro and the operating system: secure random bytes, AES-256-CBC,
// RSA signature checks, private folders and durable file syncs. Every caller goes through these functions; the Linux source sits
// beside this header and another system's source can be added next to it.

#include <QByteArray>
#include <QString>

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
// (PKCS#1 RSAPublicKey or SubjectPublicKeyInfo). Only RSA keys are accepted (an EC, DSA or
// RSA-PSS key in the same wrapper is refused), and the DER text must be exactly one key: bytes
// after it make the check fail.
bool rsaSha256Verify(const QByteArray &derPublicKey, const QByteArray &data, const QByteArray &signature);

// Makes sure `path` is a folder only its owner can enter: missing parents are created with the
// usual mode, the folder itself with 0700. An existing folder owned by this user loses its
// group and other permission bits (its owner bits are left as they are); one owned by someone
// else is left alone. True when `path` is a folder afterwards.
bool makePrivateFolder(const QString &path);

// Flushes a file's data and metadata to stable storage (the strongest sync the system has).
bool fullSync(int fd);
// Flushes a file's data (metadata only where needed to read the data back).
bool dataSync(int fd);
// Opens `path` read-only and fully syncs it. For a folder this makes a rename inside it durable.
bool syncPath(const QString &path);

} // namespace platform
