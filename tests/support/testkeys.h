#pragma once
// Keys made at test time with OpenSSL, and signatures by them: RSA of any size, RSA-PSS and
// EC P-256, exported in the forms the program reads (DER, PEM, modulus and exponent).

#include <QByteArray>

#include <memory>

namespace testkeys {

class TestKey
{
public:
    static TestKey rsa(int bits = 2048);
    static TestKey rsaPss(int bits = 2048);
    static TestKey ec();

    TestKey(TestKey &&) noexcept;
    TestKey &operator=(TestKey &&) noexcept;
    ~TestKey();

    QByteArray spkiDer() const;   // SubjectPublicKeyInfo
    QByteArray pkcs1Der() const;  // RSAPublicKey (RSA only)
    QByteArray spkiPem() const;   // "PUBLIC KEY"
    QByteArray pkcs1Pem() const;  // "RSA PUBLIC KEY" (RSA only)
    QByteArray modulus() const;   // big-endian, RSA only
    QByteArray exponent() const;  // big-endian, RSA only

    enum class Padding { Pkcs1, Pss };
    // A SHA-256 signature of `data` (ECDSA for an EC key; PSS always for an RSA-PSS key).
    QByteArray sign(const QByteArray &data, Padding padding = Padding::Pkcs1) const;

private:
    struct Impl;
    explicit TestKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The 2048-bit RSA key shared by one test process (made once).
const TestKey &sharedRsaKey();

} // namespace testkeys
