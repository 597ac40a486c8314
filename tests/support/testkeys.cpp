/*
 * Generates throwaway RSA, RSA-PSS and P-256 keys through OpenSSL, exports their public halves and
 * signs data with the private ones. The factories share one generator and hand its key to an Impl,
 * which owns it for the life of the TestKey. The exporters and the signer only read that key. A
 * failed generation or signing ends the process through qFatal, so callers get no error to check.
 */
#include "testkeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QtGlobal>

namespace testkeys {

struct TestKey::Impl
{
    EVP_PKEY *key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

namespace {

// The caller owns the returned key. A positive bits sets the RSA modulus size; 0 selects the P-256
// curve instead, which is how ec() calls it.
EVP_PKEY *generate(const char *type, int bits)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY *key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1) {
        if (bits > 0)
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
        else
            EVP_PKEY_CTX_set_group_name(ctx, "P-256");
        EVP_PKEY_generate(ctx, &key);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!key)
        qFatal("could not generate a %s test key", type);
    return key;
}

// Takes ownership of bio. The bytes must be copied before BIO_free, because data points into the
// BIO's own buffer.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray bytes(data, size);
    BIO_free(bio);
    return bytes;
}

// Big-endian without leading zeros, so an exponent of 65537 gives the three bytes 01 00 01. Empty
// when the key has no such parameter, as with an EC key.
QByteArray bignumParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return {};
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    return bytes;
}

} // namespace

TestKey::TestKey(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defaulted here, where Impl is complete, as unique_ptr needs to delete it. A moved-from key holds
// a null m_impl and may only be assigned to or destroyed.
TestKey::TestKey(TestKey &&) noexcept = default;
TestKey &TestKey::operator=(TestKey &&) noexcept = default;
TestKey::~TestKey() = default;

TestKey TestKey::rsa(int bits)
{
    auto impl = std::make_unique<Impl>();
    impl->key = generate("RSA", bits);
    return TestKey(std::move(impl));
}

TestKey TestKey::rsaPss(int bits)
{
    auto impl = std::make_unique<Impl>();
    impl->key = generate("RSA-PSS", bits);
    return TestKey(std::move(impl));
}

TestKey TestKey::ec()
{
    auto impl = std::make_unique<Impl>();
    impl->key = generate("EC", 0);
    return TestKey(std::move(impl));
}

QByteArray TestKey::spkiDer() const
{
    unsigned char *out = nullptr;
    const int size = i2d_PUBKEY(m_impl->key, &out);
    // i2d reports an error as a negative size, which becomes an empty array here.
    QByteArray bytes(reinterpret_cast<const char *>(out), qMax(size, 0));
    OPENSSL_free(out);
    return bytes;
}

QByteArray TestKey::pkcs1Der() const
{
    unsigned char *out = nullptr;
    const int size = i2d_PublicKey(m_impl->key, &out);
    QByteArray bytes(reinterpret_cast<const char *>(out), qMax(size, 0));
    OPENSSL_free(out);
    return bytes;
}

QByteArray TestKey::spkiPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, m_impl->key);
    return bioBytes(bio);
}

QByteArray TestKey::pkcs1Pem() const
{
    const QByteArray der = pkcs1Der();
    QByteArray pem = "-----BEGIN RSA PUBLIC KEY-----\n";
    const QByteArray base64 = der.toBase64();
    // PEM lines hold 64 characters: 360 base64 characters make five full lines and one of 40.
    for (qsizetype i = 0; i < base64.size(); i += 64)
        pem += base64.mid(i, 64) + '\n';
    return pem + "-----END RSA PUBLIC KEY-----\n";
}

QByteArray TestKey::modulus() const
{
    return bignumParam(m_impl->key, OSSL_PKEY_PARAM_RSA_N);
}

QByteArray TestKey::exponent() const
{
    return bignumParam(m_impl->key, OSSL_PKEY_PARAM_RSA_E);
}

QByteArray TestKey::sign(const QByteArray &data, Padding padding) const
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    QByteArray signature;
    if (md && EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, m_impl->key) == 1) {
        // An RSA-PSS key has a different base id, so it skips this and keeps its own PSS padding;
        // padding has no effect on it or on EC keys.
        if (EVP_PKEY_get_base_id(m_impl->key) == EVP_PKEY_RSA)
            EVP_PKEY_CTX_set_rsa_padding(pctx, padding == Padding::Pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
        size_t size = 0;
        const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
        // With a null buffer this only asks for the maximum size. An ECDSA signature can turn out
        // shorter, hence the second resize after signing.
        if (EVP_DigestSign(md, nullptr, &size, in, size_t(data.size())) == 1) {
            signature.resize(qsizetype(size));
            if (EVP_DigestSign(md, reinterpret_cast<unsigned char *>(signature.data()), &size, in, size_t(data.size())) == 1)
                signature.resize(qsizetype(size));
            else
                signature.clear();
        }
    }
    // Frees pctx too, which belongs to md.
    EVP_MD_CTX_free(md);
    if (signature.isEmpty())
        qFatal("could not sign with a test key");
    return signature;
}

const TestKey &sharedRsaKey()
{
    // Generated once, on the first call, since RSA key generation is slow.
    static const TestKey key = TestKey::rsa(2048);
    return key;
}

} // namespace testkeys
