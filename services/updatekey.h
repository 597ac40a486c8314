#pragma once
// The public key that signs update manifests: an RSA key kept as its big-endian modulus and
// public exponent. The program's key is pinned at build time (TOVARO_UPDATE_PUBLIC_KEY); no
// setting, argument, environment variable or manifest replaces it. Without one, the pinned key
// is empty and every manifest is rejected.

#include <QByteArray>

namespace services {

struct UpdateKey
{
    QByteArray modulus;  // big-endian, 256 bytes for the 2048-bit key
    QByteArray exponent; // big-endian, 3 bytes for 65537

    bool isEmpty() const { return modulus.isEmpty() || exponent.isEmpty(); }
};

// The key compiled into the program (empty when the build had none).
UpdateKey pinnedUpdateKey();

// One DER INTEGER (tag 0x02) holding the unsigned big-endian number `bytes`: a 0x00 byte goes
// before a first byte with its top bit set; an empty number is written as zero.
QByteArray derEncodeInteger(const QByteArray &bytes);
// A DER definite length: one byte up to 127, 0x81 and one byte up to 255, 0x82 and two bytes
// (high first) above.
QByteArray derEncodeLength(qsizetype length);
// The key in PKCS#1 RSAPublicKey DER form: SEQUENCE { INTEGER modulus, INTEGER exponent }.
// Empty for an empty key.
QByteArray rsaPublicKeyDer(const UpdateKey &key);

} // namespace services
