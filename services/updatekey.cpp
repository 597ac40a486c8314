#include "updatekey.h"

#include "updatekey_data.h"

namespace services {

namespace {

// A leading zero keeps the lists valid when the build has no key (the macros are empty).
constexpr unsigned char kModulus[] = {0, TOVARO_UPDATE_KEY_MODULUS};
constexpr unsigned char kExponent[] = {0, TOVARO_UPDATE_KEY_EXPONENT};

QByteArray bytesAfterFirst(const unsigned char *data, qsizetype size)
{
    return QByteArray(reinterpret_cast<const char *>(data) + 1, size - 1);
}

} // namespace

UpdateKey pinnedUpdateKey()
{
    return UpdateKey{bytesAfterFirst(kModulus, qsizetype(sizeof kModulus)),
                     bytesAfterFirst(kExponent, qsizetype(sizeof kExponent))};
}

QByteArray derEncodeLength(qsizetype length)
{
    QByteArray out;
    if (length < 128) {
        out.append(char(length));
    } else if (length < 256) {
        out.append(char(0x81));
        out.append(char(length));
    } else if (length <= 0xffff) {
        out.append(char(0x82));
        out.append(char((length >> 8) & 0xff));
        out.append(char(length & 0xff));
    }
    // Longer contents never occur in a key of ours; the empty length makes the DER invalid.
    return out;
}

QByteArray derEncodeInteger(const QByteArray &bytes)
{
    QByteArray content = bytes.isEmpty() ? QByteArray(1, '\0') : bytes;
    if (static_cast<unsigned char>(content.at(0)) & 0x80)
        content.prepend('\0');
    return char(0x02) + derEncodeLength(content.size()) + content;
}

QByteArray rsaPublicKeyDer(const UpdateKey &key)
{
    if (key.isEmpty())
        return {};
    const QByteArray body = derEncodeInteger(key.modulus) + derEncodeInteger(key.exponent);
    return char(0x30) + derEncodeLength(body.size()) + body;
}

} // namespace services
