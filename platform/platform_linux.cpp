#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <memory>

namespace platform {

bool randomBytes(void *out, qsizetype count)
{
    if (count < 0 || count > INT_MAX)
        return false;
    if (count == 0)
        return true;
    return RAND_bytes(static_cast<unsigned char *>(out), static_cast<int>(count)) == 1;
}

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

QByteArray aesCbc(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input, bool *ok)
{
    if (ok)
        *ok = false;
    if (key.size() != 32 || iv.size() != 16 || input.size() > INT_MAX - 32)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return {};
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return {};
    QByteArray out(input.size() + 32, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         static_cast<int>(input.size())) != 1)
        return {};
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

// The RSA public key in `der` (SubjectPublicKeyInfo, else PKCS#1 RSAPublicKey), or null when
// `der` is anything else, holds a key of another type, or carries bytes after the key.
PkeyPtr parseRsaPublicKey(const QByteArray &der)
{
    if (der.isEmpty())
        return {};
    const auto *begin = reinterpret_cast<const unsigned char *>(der.constData());
    const auto *end = begin + der.size();
    const long length = static_cast<long>(der.size());

    const unsigned char *p = begin;
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, length));
    if (!key) {
        p = begin;
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length));
    }
    if (!key || p != end)
        return {};
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return {};
    return key;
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
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()),
                            static_cast<size_t>(data.size()))
        == 1;
}

bool makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QDir().mkpath(parent))
        return false;
    const QByteArray native = QFile::encodeName(clean);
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

bool fullSync(int fd)
{
    return fd >= 0 && ::fsync(fd) == 0;
}

bool dataSync(int fd)
{
    return fd >= 0 && ::fdatasync(fd) == 0;
}

bool syncPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fullSync(fd);
    ::close(fd);
    return synced;
}

} // namespace platform
