// The signed manifest: the key's DER form, the signed text, the signature check with keys
// made at test time, the build and asset rules, version comparison, and the build-time tool
// that turns the key's PEM file into the compiled-in modulus and exponent.

#include "testkeys.h"
#include "testutil.h"
#include "updatekey.h"
#include "updatemanifest.h"
#include "versions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using services::UpdateKey;
using services::UpdateManifest;

namespace {

// Pairs the modulus and exponent in the order UpdateKey's two fields take them, so the shared test
// key and freshly made keys go through the same verification code as a compiled-in key.
UpdateKey keyOf(const testkeys::TestKey &key)
{
    return UpdateKey{key.modulus(), key.exponent()};
}

// A manifest signed by `key` over its own fields.
UpdateManifest signedManifest(const testkeys::TestKey &key, const QString &url = QStringLiteral("https://h/Tovaro.zip"),
                              const QString &sha256 = QString(64, QLatin1Char('a')))
{
    // The signature is set last because manifestSignedText() reads the other fields; a field
    // changed after that leaves a manifest that no longer verifies. The rows of
    // verification_data() rely on this.
    UpdateManifest manifest;
    manifest.build = 2026110501;
    manifest.version = QStringLiteral("1.3.5");
    manifest.archiveUrl = url;
    manifest.sha256 = sha256.trimmed();
    manifest.signature = QString::fromLatin1(key.sign(services::manifestSignedText(manifest).toUtf8()).toBase64());
    return manifest;
}

} // namespace

// Most cases come in pairs: QTest calls the slot ending in _data once to fill a table, then runs
// the slot of the same name once per row, and QFETCH reads that row's columns. Keys come from
// testkeys, so no private key for the compiled-in one is needed. The verification rows build on
// signedManifest(), while embedKeyTool() runs the real tool as a separate process.
class ManifestTest : public QObject
{
    Q_OBJECT

private slots:
    void derEncoding_data();
    void derEncoding();
    void derKeyIsTheKeysOwnForm();
    void signedTextIsFilledInOnePass();
    void verification_data();
    void verification();
    void parsing_data();
    void parsing();
    void releaseAssets_data();
    void releaseAssets();
    void versions_data();
    void versions();
    void embedKeyTool();
};

void ManifestTest::derEncoding_data()
{
    // DER writes an integer as tag 02, a length, then the big-endian bytes. The rows sit on the
    // edges of that rule, where a mistake would still leave ordinary numbers correct.
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("der");
    QTest::newRow("small") << QByteArray::fromHex("010001") << QByteArray::fromHex("0203010001");
    // DER integers are signed, so 80 alone would read as negative. A 00 goes in front and the
    // length grows from 1 to 2.
    QTest::newRow("top bit set") << QByteArray::fromHex("80") << QByteArray::fromHex("02020080");
    // No bytes at all still encode as a number: length 1 and a single 00, since an integer needs
    // at least one content byte.
    QTest::newRow("empty is zero") << QByteArray() << QByteArray::fromHex("020100");
    // 127 (7f) is the longest length that fits in one byte. From 128 on, a first byte of 81 or 82
    // says how many length bytes follow, so the next row expects 81 80.
    QTest::newRow("127 bytes") << QByteArray(127, '\x01') << QByteArray::fromHex("027f") + QByteArray(127, '\x01');
    QTest::newRow("128 bytes") << QByteArray(128, '\x01') << QByteArray::fromHex("028180") + QByteArray(128, '\x01');
    // Both rules meet here: the leading 00 makes 257 bytes, and 257 is 0101 in hex, giving 02 82
    // 01 01 00 before the data.
    QTest::newRow("256 bytes, top bit") << QByteArray(256, '\xff')
                                        << QByteArray::fromHex("0282010100") + QByteArray(256, '\xff');
}

void ManifestTest::derEncoding()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, der);
    QCOMPARE(services::derEncodeInteger(number).toHex(), der.toHex());
}

void ManifestTest::derKeyIsTheKeysOwnForm()
{
    const testkeys::TestKey &key = testkeys::sharedRsaKey();
    // The key's own PKCS#1 form serves as an independent reference for the whole sequence,
    // covering the order of modulus and exponent as well as the outer length.
    QCOMPARE(services::rsaPublicKeyDer(keyOf(key)).toHex(), key.pkcs1Der().toHex());
    // An empty key yields no bytes at all, not a well-formed sequence of two zeros, although
    // derEncodeInteger() turns an empty number into zero.
    QVERIFY(services::rsaPublicKeyDer(UpdateKey{}).isEmpty());
}

void ManifestTest::signedTextIsFilledInOnePass()
{
    UpdateManifest manifest;
    manifest.build = 7;
    // With chained arg() calls, a value that looks like a placeholder would be filled by the next
    // call: the URL would land in this %1. The %2 and %41 inside the URL are traps of the same
    // kind.
    manifest.version = QStringLiteral("%1");
    manifest.archiveUrl = QStringLiteral("https://h/a%2Fb%41.zip");
    manifest.sha256 = QStringLiteral("ab");
    QCOMPARE(services::manifestSignedText(manifest), QStringLiteral("7:%1:https://h/a%2Fb%41.zip:ab"));
}

void ManifestTest::verification_data()
{
    QTest::addColumn<UpdateManifest>("manifest");
    QTest::addColumn<bool>("valid");

    const testkeys::TestKey &key = testkeys::sharedRsaKey();
    const UpdateManifest good = signedManifest(key);
    QTest::newRow("valid") << good << true;

    // Every row below starts again from the good manifest, changes one field and keeps the old
    // signature, so a wrong result points to that field alone. The table stores a copy per row,
    // which lets one variable serve them all.
    UpdateManifest changed = good;
    changed.build += 1;
    QTest::newRow("build changed") << changed << false;
    changed = good;
    changed.version = QStringLiteral("1.3.6");
    QTest::newRow("version changed") << changed << false;
    changed = good;
    changed.archiveUrl += QLatin1Char('x');
    QTest::newRow("url changed") << changed << false;
    changed = good;
    // The digest is 64 times the letter a, so b is certain to differ while the length stays right.
    changed.sha256[0] = QLatin1Char('b');
    QTest::newRow("digest changed") << changed << false;
    changed = good;
    // The notes are not part of the signed text, so changing them must not break the signature.
    changed.notes = QStringLiteral("notes are not signed");
    QTest::newRow("notes changed") << changed << true;

    QTest::newRow("url with %2F") << signedManifest(key, QStringLiteral("https://h/a%2Fb%41.zip")) << true;
    // The digest is signed trimmed (parsing trims it), the URL exactly as given.
    QTest::newRow("url with spaces") << signedManifest(key, QStringLiteral(" https://h/u.zip ")) << true;

    // The length is changed on the decoded bytes and encoded again, so the text remains valid
    // Base64 and only the signature size is wrong: 255 or 257 bytes instead of the 256 of a
    // 2048-bit RSA key.
    const QByteArray signature = QByteArray::fromBase64(good.signature.toLatin1());
    UpdateManifest shortSignature = good;
    shortSignature.signature = QString::fromLatin1(signature.left(255).toBase64());
    QTest::newRow("255-byte signature") << shortSignature << false;
    UpdateManifest longSignature = good;
    longSignature.signature = QString::fromLatin1((signature + '\0').toBase64());
    QTest::newRow("257-byte signature") << longSignature << false;
    UpdateManifest noDigest = good;
    noDigest.sha256.clear();
    QTest::newRow("no digest") << noDigest << false;
    UpdateManifest noSignature = good;
    noSignature.signature.clear();
    QTest::newRow("no signature") << noSignature << false;

    // This signature is correct for its own key and text. It must fail only because verification()
    // checks every row against the shared key.
    QTest::newRow("another key") << signedManifest(testkeys::TestKey::rsa(2048)) << false;
}

void ManifestTest::verification()
{
    QFETCH(UpdateManifest, manifest);
    QFETCH(bool, valid);
    const UpdateKey key = keyOf(testkeys::sharedRsaKey());
    QCOMPARE(services::verifyUpdateManifest(manifest, key), valid);
    // Without a key nothing verifies; neither does the build's own key in a source build.
    QVERIFY(!services::verifyUpdateManifest(manifest, UpdateKey{}));
    // A build that carries a key skips this check.
    if (services::pinnedUpdateKey().isEmpty())
        QVERIFY(!services::verifyUpdateManifest(manifest, services::pinnedUpdateKey()));
}

void ManifestTest::parsing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("problem");
    QTest::addColumn<qint64>("build");

    // The build value is pasted in as raw JSON, so a row can supply a number, a quoted string or
    // an object. The spaces around the values and the extra url_mac entry are there for the field
    // checks in parsing().
    const auto object = [](const char *build) {
        return QByteArray("{\"build\":") + build + ",\"version\":\"1.3.5\",\"url_linux\":\" u \",\"sha256_linux\":\" AB \","
                                                   "\"signature_linux\":\" c2ln \",\"url_mac\":\"m\",\"notes\":\"n\"}";
    };
    const int none = int(services::ManifestProblem::None);
    QTest::newRow("number") << object("2026110501") << none << qint64(2026110501);
    // The fraction is cut off, not rounded: .9 gives 2026110501 and not 2026110502.
    QTest::newRow("fraction truncated") << object("2026110501.9") << none << qint64(2026110501);
    QTest::newRow("decimal text") << object("\"2026110501\"") << none << qint64(2026110501);
    // A build that is present but unusable is not a parse problem. The manifest is accepted with
    // build 0, and the same holds for true, an object and a number too large for 64 bits.
    QTest::newRow("unreadable text") << object("\"12ab\"") << none << qint64(0);
    QTest::newRow("true") << object("true") << none << qint64(0);
    QTest::newRow("object") << object("{\"n\":5}") << none << qint64(0);
    QTest::newRow("huge number") << object("1e300") << none << qint64(0);
    // Only a missing build entry is reported as NoBuild, which keeps it apart from the unusable
    // values above that give 0.
    QTest::newRow("no build") << QByteArray("{\"version\":\"1\"}") << int(services::ManifestProblem::NoBuild) << qint64(0);
    QTest::newRow("array") << QByteArray("[1]") << int(services::ManifestProblem::NotAnObject) << qint64(0);
    QTest::newRow("not JSON") << QByteArray("<html>") << int(services::ManifestProblem::NotAnObject) << qint64(0);
}

void ManifestTest::parsing()
{
    QFETCH(QByteArray, body);
    QFETCH(int, problem);
    QFETCH(qint64, build);
    services::ManifestProblem found = services::ManifestProblem::None;
    const std::optional<UpdateManifest> manifest = services::parseUpdateManifest(body, &found);
    QCOMPARE(int(found), problem);
    // The two results must agree: a manifest comes back exactly when the problem is None.
    QCOMPARE(manifest.has_value(), problem == int(services::ManifestProblem::None));
    // Rows that fail have no fields to look at. All the others come from the object helper, so the
    // fixed values below apply to each of them.
    if (!manifest)
        return;
    QCOMPARE(manifest->build, build);
    QCOMPARE(manifest->version, QStringLiteral("1.3.5"));
    QCOMPARE(manifest->archiveUrl, QStringLiteral(" u ")); // the Linux keys, the URL untrimmed
    QCOMPARE(manifest->sha256, QStringLiteral("AB"));
    QCOMPARE(manifest->signature, QStringLiteral("c2ln"));
    QCOMPARE(manifest->notes, QStringLiteral("n"));
}

void ManifestTest::releaseAssets_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    const int has = int(services::ReleaseAssets::HasArchive);
    const int no = int(services::ReleaseAssets::NoArchive);
    // The archive is second in the list and its extension is in capitals, so the search must go
    // past the first asset and ignore case.
    QTest::newRow("notes.txt, App.ZIP") << QByteArray(R"({"assets":[{"name":"notes.txt"},{"name":"App.ZIP"}]})") << has;
    // A name that is just "zip", without a dot, does not count as an archive.
    QTest::newRow("no zip") << QByteArray(R"({"assets":[{"name":"notes.txt"},{"name":"zip"}]})") << no;
    QTest::newRow("empty list") << QByteArray(R"({"assets":[]})") << no;
    QTest::newRow("no assets") << QByteArray(R"({"name":"v1"})") << no;
    QTest::newRow("not an object") << QByteArray("[]") << int(services::ReleaseAssets::NotAnObject);
}

void ManifestTest::releaseAssets()
{
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QCOMPARE(int(services::releaseAssets(body)), result);
}

void ManifestTest::versions_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("runningIsOlder");
    // Each row is compared with a running version of 1.3.4, and true means the row's version is
    // newer.
    QTest::newRow("1.3.5") << QStringLiteral("1.3.5") << true;
    QTest::newRow("v1.4") << QStringLiteral("v1.4") << true;
    QTest::newRow("2") << QStringLiteral("2") << true;
    QTest::newRow("1.3.4") << QStringLiteral("1.3.4") << false;
    QTest::newRow("1.3.4.1 equal over three") << QStringLiteral("1.3.4.1") << false;
    QTest::newRow("1.3 as 1.3.0") << QStringLiteral("1.3") << false;
    QTest::newRow("New build as 0.0.0") << QStringLiteral("New build") << false;
    // Numbers are compared from the left: the 2 against 3 settles it before the 99 is reached.
    QTest::newRow("1.2.99") << QStringLiteral("1.2.99") << false;
    // 99999999999 does not fit in an int. Its run becomes 0, so the text compares as 0.0.0 and
    // never looks like a newer release.
    QTest::newRow("overflowing run counts as 0") << QStringLiteral("99999999999.0") << false;
}

void ManifestTest::versions()
{
    QFETCH(QString, other);
    QFETCH(bool, runningIsOlder);
    QCOMPARE(services::versionIsOlder(QStringLiteral("1.3.4"), other), runningIsOlder);
    QCOMPARE(services::versionNumbers(QStringLiteral("New build")), (QList<int>{0, 0, 0}));
    // All five digit runs are kept here, the 2 of rc2 included. The limit to three belongs to the
    // comparison, while shorter texts are padded to three.
    QCOMPARE(services::versionNumbers(QStringLiteral("1.3.4.1-rc2")), (QList<int>{1, 3, 4, 1, 2}));
}

void ManifestTest::embedKeyTool()
{
    QTemporaryDir dir;
    // Runs the tool once on the given PEM text and returns its exit code with the header it wrote,
    // or an empty array if there is none.
    const auto run = [&](const QByteArray &pem) {
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        QFile key(keyPath);
        key.open(QIODevice::WriteOnly | QIODevice::Truncate);
        key.write(pem);
        key.close();
        const QString header = dir.filePath(QStringLiteral("key.h"));
        // Without this, a run that writes nothing would return the header of the run before it.
        QFile::remove(header);
        QProcess tool;
        tool.start(QStringLiteral(TOVARO_EMBED_KEY), {keyPath, header});
        tool.waitForFinished(testutil::kEventTimeoutMs);
        QFile out(header);
        return qMakePair(tool.exitCode(), out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray());
    };

    const testkeys::TestKey &key = testkeys::sharedRsaKey();
    const auto [code, header] = run(key.spkiPem());
    QCOMPARE(code, 0);
    const QByteArray modulusLine = header.mid(header.indexOf("MODULUS"), header.indexOf("EXPONENT") - header.indexOf("MODULUS"));
    QByteArray listed;
    // Splitting at commas leaves one byte per item. Searching for 0x inside the item skips the
    // macro name before the first byte and any line continuation, and an item without 0x adds
    // nothing.
    for (const QByteArray &item : modulusLine.split(',')) {
        const qsizetype at = item.indexOf("0x");
        if (at >= 0)
            listed += QByteArray::fromHex(item.mid(at + 2, 2));
    }
    QCOMPARE(listed.toHex(), key.modulus().toHex());
    // 65537 is 01 00 01 in big-endian bytes. The line break in the expected text makes sure no
    // further byte follows.
    QVERIFY(header.contains("#define TOVARO_UPDATE_KEY_EXPONENT 0x01, 0x00, 0x01\n"));

    // The same key in its PKCS#1 wrapping must be accepted as well as the SPKI form used above.
    QCOMPARE(run(key.pkcs1Pem()).first, 0);
    // RSA keys both smaller and larger than 2048 bits are refused, as are an elliptic-curve key
    // and text that is no PEM, so a wrong key stops the build step with a non-zero exit code.
    QVERIFY(run(testkeys::TestKey::rsa(1024).spkiPem()).first != 0);
    QVERIFY(run(testkeys::TestKey::rsa(3072).spkiPem()).first != 0);
    QVERIFY(run(testkeys::TestKey::ec().spkiPem()).first != 0);
    QVERIFY(run("not a key").first != 0);
}

QTEST_GUILESS_MAIN(ManifestTest)
#include "tst_manifest.moc"
