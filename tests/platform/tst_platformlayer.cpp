// The platform layer's own contracts: AES-256-CBC against a published vector, the RSA check
// against signatures made by the openssl command, private folders, the machine identity the
// same-boot resume trusts (boot id, mount id, local disk), syncs and their test seams.

#include "platform.h"
#include "testkeys.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// fromHex() skips characters that are not hex digits instead of failing, so a typing error in a
// vector shows up later as a failed comparison, not here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Like hex(), this reports nothing about stray characters: by default fromBase64() skips what it
// does not know.
QByteArray base64(const char *text)
{
    return QByteArray::fromBase64(text);
}

// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt. The padding block that PKCS#7 adds after the four
// blocks of the vector was computed with `openssl enc -aes-256-cbc -K <key> -iv <iv>`.
const QByteArray kNistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kNistIv = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray kNistPlain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const QByteArray kNistCipher = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                   "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
// PKCS#7 adds a whole block even when the text already ends on a block boundary, so the 64 bytes
// of kNistPlain encrypt to 80. CBC chains this block to the last one of kNistCipher, so it fits
// behind that ciphertext and no other.
const QByteArray kPaddingBlock = hex("3f461796d6b0d6b2e0c2a72b4d80e644");

// Made once with the openssl command (2048-bit RSA, P-256 EC and RSA-PSS keys):
//   openssl pkey -pubout -outform DER (SubjectPublicKeyInfo), openssl rsa -RSAPublicKey_out
//   -outform DER (PKCS#1), openssl dgst -sha256 -sign (-sha1; -sigopt rsa_padding_mode:pss).
const QByteArray kMessage = QByteArray("Tovaro release manifest 1.3.4\n");
const QByteArray kRsaSpki = base64(
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA0TZ5SjVa8GZPZcci//Esgxu3XXRCmDLNixmqUse/LdZJ0c4Rje2AdDNh5OFqDoJQ"
    "/Vv/kaBi2oZspKNO3SMrsdyPtBlTC6m4VmwcPmCSA5Z27WB1AFmCsebGYbzZKYhx5bHpQBFDOq3xF8v/vvRxdTofvYTJuOBr7uujvn5pvyDj"
    "4LItNWjSRM2bTm8ifR6l5lK307M1TnydQtFqI/W3l24HDyGHHYU7D1o2rjJiSBOeZ+hQXyZ8vhRRPK1vTrNDDAUzorAFCJeUyFghFZn0sKtS"
    "VmZDPC2AFs3z0Mv0foOXpDJWkWXwWWqWJ6nSDLO1VJoQuHeGhmn8LRV7wzGZBwIDAQAB");
// The same RSA key as kRsaSpki without the algorithm wrapper. Both forms have to verify
// kRsaSignature.
const QByteArray kRsaPkcs1 = base64(
    "MIIBCgKCAQEA0TZ5SjVa8GZPZcci//Esgxu3XXRCmDLNixmqUse/LdZJ0c4Rje2AdDNh5OFqDoJQ/Vv/kaBi2oZspKNO3SMrsdyPtBlTC6m4"
    "VmwcPmCSA5Z27WB1AFmCsebGYbzZKYhx5bHpQBFDOq3xF8v/vvRxdTofvYTJuOBr7uujvn5pvyDj4LItNWjSRM2bTm8ifR6l5lK307M1Tnyd"
    "QtFqI/W3l24HDyGHHYU7D1o2rjJiSBOeZ+hQXyZ8vhRRPK1vTrNDDAUzorAFCJeUyFghFZn0sKtSVmZDPC2AFs3z0Mv0foOXpDJWkWXwWWqW"
    "J6nSDLO1VJoQuHeGhmn8LRV7wzGZBwIDAQAB");
const QByteArray kRsaSignature = base64(
    "Ktmi6X5GRnmj7g2DIu9YwjyTi1uIvXAoPsP5Xrab1vz0lSWboPOJZ8RGlmJNlZtYoeTptzlVHP944FfhJ59rhBjChFHZaP2tSH6xHSW7o57J"
    "X02/SRYCB8ksgrEgUlIdG5a+tye8acG6SjD4H8Q8VEW5bc9IiXefu2gLaxU/hs+ntmtmsie0245wM/0DWyj2OfJZoM8iXK8wA93eOOkrKxbD"
    "xcfBjH4PwehuO/Gt+UpaRoOKuMfd9Wp4ijr3Kh//CUTqZo7oOJ/q4snK77Tzu9mIVrNeGAZIk3l4kU1fOTJDkZVG4G6BiiTVANCLJdSuBPHo"
    "+dHPYS26V7iwkJf+jQ==");
const QByteArray kRsaSha1Signature = base64(
    "sCVcMr5NcBcjsQk4BoNx/714eBUYexzeCpBy8antGF2fuOFikvFXxcJWltSBeIUxt1PgZmfs38RTc4utBWLzm/+R1++TQBxI4iOX3Z1qzXLY"
    "H07nq1cMm63mv0popsTkb4zzVCnlclPLJZxOCweHtnYn3KW1wdmkfcz5YyNcihsMGHwUsK+kNjDNoW/nHAdclyWRQEOmBw6bLHqVwNYJJqrF"
    "gEgilRB/pME1JxAOZdB+t7ts0xXFGmTF24x0LINTSGu9seouKaDofD8V25yINo/3nHkLokUS8hc11FJ17qK/19JDKiMEmQtCAKZTW1fD/VjE"
    "nXosr5Z9m9KjHRJKPw==");
const QByteArray kRsaPssSignature = base64(
    "ktlS5lhaSOMNkIFfbDcaw7bLZ927hCM8wmn15ZRS2ISZrZFLM3Wn4jLEaPA8InTMk+fl5iw6OoC3O9u9t7XcHpVMcyl5SXYm71XrtgzRhXf9"
    "409LC6yuzblq7lxEJ4/CCUrykSth40FToBukcTIcgDeQlluOTZsI1SsZ+mxTVHQKJQedTxthp64XLG/7n0gqZsZildqQvjK83lu9ErGOyuu+"
    "h3yTWQTqo0/kXnrSH/6+vkhLtTEsVYmDRlojgMrQD1MsfPjCdvi9psHy7SpcVcj5gpeuLj1WD5EMchG+G2kIbqo7q3n0EwDBatwE4cHuctz1"
    "eWVtN6rX1yR+c5TSYw==");
const QByteArray kEcSpki = base64(
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEjRAdZ5HBIhUCqjXS2uUGbsXLJVoBs3CU8u2DY/JgIeg1lR2eJ8yxRvWfVMmaGqO3q6eQJkUc"
    "H/jKarMLQ7z59w==");
const QByteArray kEcSignature =
    base64("MEYCIQDKX3Ddvyjf8GcNy4mShMZSHaGdD85mJVu8NF6dsRw6cgIhAKFGFxtfMVrj4Iv6nv1QZv5w7+njQdkvlcAi0YOFpzfN");
const QByteArray kPssKeySpki = base64(
    "MIIBIDALBgkqhkiG9w0BAQoDggEPADCCAQoCggEBAMleDtXWj6pKKgp0ohTz3+CZwKNLk5Qb+l8NP17lG74NkDd97RXIDbn80gc5gZR+70/6"
    "hwBXoSLFExZAFVwOcu2OQnkExGaXSr2+zK42cMhuWbMREQ1oUQfbcyw6dlBsW1oviGkUcNeBOMCrTb2T1yNQvjEuntkohaCdZyNRMs0/nEyH"
    "+blk2Ckb2irsez39NSQ04QZBAdKhBQW/kp+UrGk562zcNCTQ5dFV5OWpUBMlMnaqjty3K8quQWyQAh0L6WMXMNyENqRkxAFuxv5EV2L538Iv"
    "q/19zahZZjXfOwqi0lN187JEAVYi4tZNFQ6JktVSkpM7V3/jRu2ICDTSOJsCAwEAAQ==");
const QByteArray kPssKeySignature = base64(
    "xyOpMgabgxIgJJFrCxDFNzCGsIBcEJduPZ1bo6Ulkl89SKIFa2L/aqIoBDws7aTfjbnh3uz5mtkjKdgKREdFoXGqm7lniiQoI25wHelVTR+N"
    "d1u9kXBMqq7eiMOgrkQeVXoC27buU5tM2L6UbHoX7uT+sY9wgsg6x3klzGSm1o3uf4FeBIsl0oiOIO5SQM6N4rLultl//OTIax8dzDysynl0"
    "imJguWMJjTnhRGrSS49A9U074SH2CzAA58McFGhd1qhOYvpaDPPUR0tm2+S53ePcqGbXewJ2BL0HVB5j/vrnPvrtqUcsTnzVuS01Y0xMh2+J"
    "fQl3RXuej16p3TXewQ==");

// Returns a copy with the lowest bit of one byte inverted. The parameter is taken by value, so the
// shared constants stay as they are. `at` must lie inside the array.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes.at(at) ^ 0x01);
    return bytes;
}

// DER writes lengths below 128 in one byte. Longer ones get a first byte that tells how many
// length bytes follow: 200 becomes 81 c8, and 264 becomes 82 01 08. Two length bytes are the most
// this helper writes, so the content must stay below 65536 bytes.
QByteArray derLength(qsizetype length)
{
    if (length < 128)
        return QByteArray(1, char(length));
    if (length < 256)
        return QByteArray("\x81") + char(length);
    return QByteArray("\x82") + char(length >> 8) + char(length & 0xff);
}

// Encodes an unsigned big-endian number. `bytes` must not be empty, because the first byte is read
// without a check.
QByteArray derInteger(QByteArray bytes)
{
    // A DER INTEGER is signed, so a set top bit would make the number negative. The zero byte in
    // front keeps it positive: a 256-byte modulus starting with 0xd1 is stored as 257 bytes.
    if (static_cast<unsigned char>(bytes.at(0)) & 0x80)
        bytes.prepend('\0');
    return char(0x02) + derLength(bytes.size()) + bytes;
}

// An RSAPublicKey with the exponent 1, and the "signature" such a key accepts for `message`:
// the padded digest itself.
QPair<QByteArray, QByteArray> exponentOneKeyAndForgery(const QByteArray &modulus, const QByteArray &message)
{
    // For a 256-byte modulus with its top bit set, the first integer takes 1 + 3 + 257 = 261 bytes
    // and the exponent 3. The body is then 264 bytes long and the whole key 268.
    const QByteArray body = derInteger(modulus) + derInteger(QByteArray(1, '\x01'));
    const QByteArray der = char(0x30) + derLength(body.size()) + body;
    // The fixed 19 bytes stand in front of the 32-byte digest, 51 bytes together.
    const QByteArray digestInfo = QByteArray::fromHex("3031300d060960864801650304020105000420")
        + QCryptographicHash::hash(message, QCryptographicHash::Sha256);
    // Builds the PKCS#1 v1.5 block: 00 01, a run of ff, 00, then the digest info. Because the
    // block starts with a zero byte, its value is below the modulus, as a signature's value must
    // be.
    QByteArray block = QByteArray::fromHex("0001");
    // The 3 bytes taken off are 00 01 in front and the 00 behind the filling. With a 256-byte
    // modulus this gives 256 - 3 - 51 = 202 bytes of ff, which makes the block exactly as long as
    // the modulus.
    block += QByteArray(modulus.size() - 3 - digestInfo.size(), '\xff');
    block += '\0' + digestInfo;
    return {der, block};
}

// Permission bits of what `path` leads to, with links followed and the set-id and sticky bits
// included. On failure it returns mode_t(-1), which no masked mode can equal, so a comparison with
// an expected mode fails.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

} // namespace

// QTest runs the private slots in the order of their declaration and calls a slot's `_data`
// partner first to get its rows. A failed QVERIFY or QCOMPARE returns from the slot at once. Slots
// that change state outliving them (the umask, the replaceable sources, the sync hook) therefore
// restore it through a local object's destructor, or one failure would spill into the slots that
// follow.
class PlatformLayerTest : public QObject
{
    Q_OBJECT

private slots:
    void aesKnownAnswer();
    void aesRefusesBadInput_data();
    void aesRefusesBadInput();
    void rsaVectors_data();
    void rsaVectors();
    void rsaKeysMadeNow_data();
    void rsaKeysMadeNow();
    void rsaKeyFromPem_data();
    void rsaKeyFromPem();
    void sha256();
    void privateFolder();
    void bootId();
    void mountId();
    void localBlockDevice();
    void syncHook();
};

void PlatformLayerTest::aesKnownAnswer()
{
    bool ok = false;
    const QByteArray cipher = platform::aes256CbcEncrypt(kNistKey, kNistIv, kNistPlain, &ok);
    QVERIFY(ok);
    QCOMPARE(cipher.toHex(), (kNistCipher + kPaddingBlock).toHex());

    // Reset, so that the true left by the encryption cannot pass for the success of the
    // decryption.
    ok = false;
    QCOMPARE(platform::aes256CbcDecrypt(kNistKey, kNistIv, kNistCipher + kPaddingBlock, &ok), kNistPlain);
    QVERIFY(ok);
}

void PlatformLayerTest::aesRefusesBadInput_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("cipher");
    // 80 bytes: four blocks of the vector and the padding block. Each row spoils one thing and
    // leaves the rest correct, so a refusal can be traced to that one thing.
    const QByteArray whole = kNistCipher + kPaddingBlock;
    QTest::newRow("31-byte key") << kNistKey.left(31) << kNistIv << whole;
    QTest::newRow("15-byte IV") << kNistKey << kNistIv.left(15) << whole;
    // 70 bytes are four whole blocks and 6 bytes of a fifth.
    QTest::newRow("not whole blocks") << kNistKey << kNistIv << whole.left(70);
    // Without its padding block the text still decrypts, and its last byte happens to be 0x10, a
    // legal padding length of 16. The other bytes of that block are not 0x10, so the row passes
    // only when the whole padding is checked and not just its last byte.
    QTest::newRow("padding block missing") << kNistKey << kNistIv << kNistCipher;
    // Byte 79 is the last of the 80. One changed bit there turns the whole decrypted padding block
    // into unrelated bytes. The inputs are fixed, so the row gives the same outcome on each run.
    QTest::newRow("damaged last block") << kNistKey << kNistIv << flipped(whole, 79);
}

void PlatformLayerTest::aesRefusesBadInput()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, cipher);
    // Starts as true, so the check below proves that the function itself reports the failure,
    // besides returning nothing.
    bool ok = true;
    QVERIFY(platform::aes256CbcDecrypt(key, iv, cipher, &ok).isEmpty());
    QVERIFY(!ok);
}

void PlatformLayerTest::rsaVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");

    QTest::newRow("SubjectPublicKeyInfo") << kRsaSpki << kMessage << kRsaSignature << true;
    QTest::newRow("PKCS#1 RSAPublicKey") << kRsaPkcs1 << kMessage << kRsaSignature << true;
    // One digit of the message differs, while key and signature belong together.
    QTest::newRow("other message") << kRsaSpki << QByteArray("Tovaro release manifest 1.3.5\n") << kRsaSignature << false;
    QTest::newRow("damaged signature") << kRsaSpki << kMessage << flipped(kRsaSignature, 100) << false;
    // A 2048-bit key makes signatures of 256 bytes, so this one lacks its last byte.
    QTest::newRow("short signature") << kRsaSpki << kMessage << kRsaSignature.left(255) << false;
    QTest::newRow("empty signature") << kRsaSpki << kMessage << QByteArray() << false;
    // This row and the next pair the plain RSA key with another signature scheme: first a SHA-1
    // digest, then PSS padding. Accepting either would widen the contract beyond SHA-256 with
    // PKCS#1 v1.5.
    QTest::newRow("SHA-1 signature") << kRsaSpki << kMessage << kRsaSha1Signature << false;
    QTest::newRow("PSS padding") << kRsaSpki << kMessage << kRsaPssSignature << false;
    // The DER structure carries its own length, so a parser can read the key and never notice what
    // follows. These two rows demand that the input ends where the key ends, in both forms.
    QTest::newRow("byte after SubjectPublicKeyInfo") << kRsaSpki + QByteArray(1, '\0') << kMessage << kRsaSignature << false;
    QTest::newRow("bytes after RSAPublicKey") << kRsaPkcs1 + QByteArray("tail") << kMessage << kRsaSignature << false;
    // 200 bytes cannot even hold the 256-byte modulus.
    QTest::newRow("truncated key") << kRsaSpki.left(200) << kMessage << kRsaSignature << false;
    QTest::newRow("empty key") << QByteArray() << kMessage << kRsaSignature << false;
    // Keys that are not plain RSA are refused even with their own valid signature.
    QTest::newRow("EC key") << kEcSpki << kMessage << kEcSignature << false;
    // This key holds an RSA modulus too. What sets it apart is the algorithm named in its
    // SubjectPublicKeyInfo, which binds it to PSS.
    QTest::newRow("RSA-PSS key") << kPssKeySpki << kMessage << kPssKeySignature << false;
}

void PlatformLayerTest::rsaVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, signature);
    QFETCH(bool, valid);
    // Takes its row by column name, and rsaKeysMadeNow() calls this slot for its own rows. Columns
    // renamed or retyped in one `_data` slot must change in the other as well.
    QCOMPARE(platform::rsaSha256Verify(key, message, signature), valid);
}

void PlatformLayerTest::rsaKeysMadeNow_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");

    using testkeys::TestKey;
    // The key that rsaKeyFromPem() uses as well. The rows store byte arrays of their own, so the
    // local keys made further down may go out of scope before the rows are run.
    const TestKey &rsa = testkeys::sharedRsaKey();
    const QByteArray good = rsa.sign(kMessage);
    QTest::newRow("RSA-2048") << rsa.spkiDer() << kMessage << good << true;
    QTest::newRow("RSA-2048 PKCS#1 form") << rsa.pkcs1Der() << kMessage << good << true;
    // replace() works in place, so it is given a copy and kMessage keeps its text.
    QTest::newRow("data changed") << rsa.spkiDer() << QByteArray(kMessage).replace("1.3.4", "1.3.5") << good << false;
    QTest::newRow("PSS signature") << rsa.spkiDer() << kMessage << rsa.sign(kMessage, TestKey::Padding::Pss) << false;
    QTest::newRow("trailing bytes") << rsa.pkcs1Der() + QByteArray(2, '\0') << kMessage << good << false;
    const TestKey large = TestKey::rsa(3072);
    QTest::newRow("RSA-3072") << large.spkiDer() << kMessage << large.sign(kMessage) << true;
    // Both 1024-bit rows carry a correct signature, so the size alone must lead to the refusal,
    // whichever form the key comes in. With the 2048-bit rows accepted, the smallest allowed size
    // lies above 1024 bits and at or below 2048.
    const TestKey small = TestKey::rsa(1024);
    QTest::newRow("RSA-1024") << small.spkiDer() << kMessage << small.sign(kMessage) << false;
    QTest::newRow("RSA-1024 PKCS#1 form") << small.pkcs1Der() << kMessage << small.sign(kMessage) << false;
    const TestKey ec = TestKey::ec();
    QTest::newRow("EC P-256") << ec.spkiDer() << kMessage << ec.sign(kMessage) << false;
    const TestKey pss = TestKey::rsaPss();
    QTest::newRow("RSA-PSS key") << pss.spkiDer() << kMessage << pss.sign(kMessage, TestKey::Padding::Pss) << false;
    // Raising a number to the power of 1 changes nothing, so with this key the "signature" is its
    // own decrypted block and the padding and digest come out right. No private key was needed.
    // The refusal has to come from the exponent itself.
    const auto [exponentOne, forgery] = exponentOneKeyAndForgery(rsa.modulus(), kMessage);
    QTest::newRow("exponent 1") << exponentOne << kMessage << forgery << false;
}

void PlatformLayerTest::rsaKeysMadeNow()
{
    rsaVectors();
}

void PlatformLayerTest::rsaKeyFromPem_data()
{
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<bool>("valid");
    const testkeys::TestKey &rsa = testkeys::sharedRsaKey();
    QTest::newRow("PUBLIC KEY") << rsa.spkiPem() << true;
    QTest::newRow("RSA PUBLIC KEY") << rsa.pkcs1Pem() << true;
    // Blank lines around the key are tolerated, while the next row shows that other text behind it
    // is not.
    QTest::newRow("blank lines around") << "\n" + rsa.spkiPem() + "\n\n" << true;
    QTest::newRow("text after the key") << rsa.spkiPem() + "more\n" << false;
    QTest::newRow("EC key") << testkeys::TestKey::ec().spkiPem() << false;
    // The right key in the wrong wrapping: binary DER must not be taken for PEM.
    QTest::newRow("not PEM") << rsa.spkiDer() << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void PlatformLayerTest::rsaKeyFromPem()
{
    QFETCH(QByteArray, pem);
    QFETCH(bool, valid);
    QByteArray modulus;
    QByteArray exponent;
    QString error;
    QCOMPARE(platform::rsaPublicKeyFromPem(pem, &modulus, &exponent, &error), valid);
    if (valid) {
        // Every valid row holds the shared key, so the expected numbers can be fixed here. An
        // accepted row with a different key would need columns of its own for them.
        QCOMPARE(modulus.toHex(), testkeys::sharedRsaKey().modulus().toHex());
        // 65537 as three big-endian bytes, without leading zeros.
        QCOMPARE(exponent.toHex(), QByteArray("010001"));
    } else {
        QVERIFY(!error.isEmpty());
    }
}

void PlatformLayerTest::sha256()
{
    // The same object serves both halves of the test. Were anything of "abc" left after result(),
    // the second digest would be wrong.
    platform::Sha256 hash;
    hash.add(QByteArray("abc"));
    QCOMPARE(hash.result().toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // Piece by piece, across the reset that result() makes.
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The array starts uninitialized, so each byte has to be written here. i * 131 alone repeats
    // every 256 bytes; the shifted term changes the pattern every 512.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 9));
    // 65537 is one more than a multiple of SHA-256's 64-byte block, so each piece starts one byte
    // further into a block than the one before. The 3145745 bytes make 47 full pieces and a last
    // one of 65506, which mid() cuts to size.
    for (qsizetype at = 0; at < data.size(); at += 65537)
        hash.add(data.mid(at, 65537));
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    QCOMPARE(hash.result().toHex(), expected.toHex());

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing writes out what QFile still buffers. Before that, fileSha256() could read a shorter
    // file.
    file.close();
    QCOMPARE(platform::fileSha256(file.fileName()).toHex(), expected.toHex());
    // A file that cannot be read gives an empty array, not the digest of empty input.
    QVERIFY(platform::fileSha256(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

void PlatformLayerTest::privateFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Fixes the mask for the modes expected below, whatever the calling shell has set: parents
    // made with 0777 end up as 0777 & ~022 = 0755. The mask belongs to the whole process, hence
    // the restore on every way out.
    const mode_t previous = ::umask(022);
    struct RestoreUmask {
        mode_t mask;
        ~RestoreUmask() { ::umask(mask); }
    } restore{previous};

    // A new folder and its missing parents.
    const QString fresh = root.filePath(QStringLiteral("a/b/private"));
    QVERIFY(platform::makePrivateFolder(fresh));
    QCOMPARE(modeOf(fresh), mode_t(0700));
    // Just the last folder of the path becomes private; the parents created on the way follow the
    // umask.
    QCOMPARE(modeOf(root.filePath(QStringLiteral("a/b"))), mode_t(0755));

    // An existing folder of ours loses its group and other bits, nothing else.
    const QString open = root.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0775), 0);
    QVERIFY(platform::makePrivateFolder(open));
    QCOMPARE(modeOf(open), mode_t(0700));
    // 0555 must turn into 0500, not 0700: the group and other bits go, but the owner's missing
    // write bit is not added.
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0555), 0);
    QVERIFY(platform::makePrivateFolder(open));
    QCOMPARE(modeOf(open), mode_t(0500));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0700), 0);

    // A file in its place is not a folder.
    const QString file = root.filePath(QStringLiteral("file"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(!platform::makePrivateFolder(file));
    // Here a regular file stands where a parent folder would have to be.
    QVERIFY(!platform::makePrivateFolder(file + QStringLiteral("/below")));
    QVERIFY(!platform::makePrivateFolder(QString()));
}

void PlatformLayerTest::bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The kernel ends the line with a newline, which is not part of the id.
    const QByteArray id = file.readAll().trimmed();
    QVERIFY(!id.isEmpty());
    QCOMPARE(platform::bootId(), id);

    // The seam replaces it; an empty function gives the system's back.
    platform::setBootIdSource([] { return QByteArray("another boot"); });
    // The replacement would outlast this slot if a comparison failed before the reset below. After
    // that reset the guard merely sets the empty function again.
    auto restore = qScopeGuard([] { platform::setBootIdSource({}); });
    QCOMPARE(platform::bootId(), QByteArray("another boot"));
    platform::setBootIdSource({});
    QCOMPARE(platform::bootId(), id);
}

void PlatformLayerTest::mountId()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    QFile fa(a), fb(b);
    QVERIFY(fa.open(QIODevice::WriteOnly) && fb.open(QIODevice::WriteOnly));

    const QByteArray id = platform::mountId(a);
    // Checked before the skip, since a missing path must give an empty id on any kernel.
    QVERIFY(platform::mountId(dir.filePath(QStringLiteral("missing"))).isEmpty());
    // The file exists, so an empty id can only come from a system that has none to offer, and
    // there is nothing left to compare.
    if (id.isEmpty())
        QSKIP("this kernel gives no unique mount ids (Linux 6.8 or later does)");
    // Files of one mount share it; another mount has another.
    QCOMPARE(platform::mountId(b), id);
    QCOMPARE(platform::mountId(dir.path()), id);
    QVERIFY(!platform::mountId(QStringLiteral("/proc/self")).isEmpty());
    // /proc is a mount of its own, so its id must differ from that of the temporary folder.
    QVERIFY(platform::mountId(QStringLiteral("/proc/self")) != id);

    // Echoing the path shows both that the replacement is asked and that it receives the path
    // unchanged.
    platform::setMountIdSource([](const QString &path) { return path.toUtf8(); });
    auto restore = qScopeGuard([] { platform::setMountIdSource({}); });
    QCOMPARE(platform::mountId(a), a.toUtf8());
    platform::setMountIdSource({});
    QCOMPARE(platform::mountId(a), id);
}

void PlatformLayerTest::localBlockDevice()
{
    // Memory and kernel file systems are not local disks; neither is a path that is not there.
    QVERIFY(!platform::onLocalBlockDevice(QStringLiteral("/proc/self")));
    QVERIFY(!platform::onLocalBlockDevice(QStringLiteral("/sys")));
    QVERIFY(!platform::onLocalBlockDevice(QStringLiteral("/nonexistent/folder")));
    struct statfs shm {};
    // /dev/shm may be absent or set up differently, so the check applies when it really is a
    // tmpfs.
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == 0x01021994 /* tmpfs */)
        QVERIFY(!platform::onLocalBlockDevice(QStringLiteral("/dev/shm")));

    // The temporary folder lies on a disk here when the system says it is ext4, xfs or btrfs.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    struct statfs info {};
    QCOMPARE(::statfs(QFile::encodeName(dir.path()).constData(), &info), 0);
    // The third constant below has the top bit of its 32 bits set. Where long has 32 bits, a
    // signed f_type would hold it as a negative number; as unsigned values both sides compare
    // alike.
    const auto type = static_cast<unsigned long>(info.f_type);
    if (type == 0xEF53UL || type == 0x58465342UL || type == 0x9123683EUL)
        QVERIFY(platform::onLocalBlockDevice(dir.path()));

    // Claims the opposite of the real answer for /proc/self, so the next check cannot pass unless
    // the replacement is used.
    platform::setLocalBlockDeviceSource([](const QString &path) { return path == QLatin1String("/proc/self"); });
    auto restore = qScopeGuard([] { platform::setLocalBlockDeviceSource({}); });
    QVERIFY(platform::onLocalBlockDevice(QStringLiteral("/proc/self")));
    platform::setLocalBlockDeviceSource({});
    QVERIFY(!platform::onLocalBlockDevice(QStringLiteral("/proc/self")));
}

void PlatformLayerTest::syncHook()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The descriptor stays QFile's own: it is valid as long as `file` is open and must not be
    // closed here.
    const int fd = file.handle();
    QVERIFY(platform::dataSync(fd));
    QVERIFY(platform::fullSync(fd));
    QVERIFY(!platform::dataSync(-1));
    // The reason for a failure travels in errno, so it is compared before another sync can replace
    // it.
    QCOMPARE(errno, EBADF);

    // The hook sees every sync with its descriptor, and can fail it.
    std::atomic<int> seen{0};
    std::atomic<bool> allow{true};
    // The hook refers to `seen`, `allow` and `fd` on this stack frame and must be gone before they
    // are. The guard below is declared after them, so it is destroyed first.
    platform::setSyncHook([&](int hooked) {
        if (hooked == fd)
            ++seen;
        return allow.load();
    });
    auto restore = qScopeGuard([] { platform::setSyncHook({}); });
    QVERIFY(platform::dataSync(fd));
    QVERIFY(platform::fullSync(fd));
    QCOMPARE(seen.load(), 2);
    allow = false;
    QVERIFY(!platform::dataSync(fd));
    // A sync refused by the hook has to look like a failing disk to its caller, with EIO in errno.
    QCOMPARE(errno, EIO);
    QVERIFY(!platform::syncPath(dir.path()));
    // The refused dataSync() was counted as well, which makes 3. syncPath() was given a path, not
    // `fd`, and since `file` is still open no new descriptor can have the same number, so the
    // count stays there.
    QCOMPARE(seen.load(), 3);

    platform::setSyncHook({});
    QVERIFY(platform::dataSync(fd));
    // The sync succeeded although `allow` is still false, and nothing was counted: the hook is
    // really gone.
    QCOMPARE(seen.load(), 3);
}

// Creates a QCoreApplication, so no display is needed. The class is declared in a .cpp file, which
// is why the moc output has to be included below.
QTEST_GUILESS_MAIN(PlatformLayerTest)
#include "tst_platformlayer.moc"
