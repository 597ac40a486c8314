/*
 * Turns the JSON of an update manifest into values, checks its signature, and searches a release
 * reply for a zip archive. parseUpdateManifest asks only for an object with a "build"; a missing
 * text becomes an empty one, and the signature is not checked there. verifyUpdateManifest is the
 * separate step that rejects an empty digest or signature, rebuilds the signed text from the
 * parsed fields and passes it to the platform's RSA check with the key in DER form.
 */
#include "updatemanifest.h"

#include "platform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace services {

namespace {

// An RSA signature is as long as its modulus: 2048 bits / 8 = 256 bytes.
constexpr qsizetype kSignatureBytes = 256;

} // namespace

qint64 manifestBuildNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        // 12.9 becomes 12. The range test below is a negated conjunction, so NaN, which fails both
        // comparisons, gives 0 too.
        const double number = std::trunc(value.toDouble());
        // Outside the range of a 64-bit integer the conversion would be undefined.
        if (!(number >= -9.2e18 && number <= 9.2e18))
            return 0;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok, 10);
        return ok ? number : 0;
    }
    return 0;
}

std::optional<UpdateManifest> parseUpdateManifest(const QByteArray &body, ManifestProblem *problem)
{
    const auto fail = [problem](ManifestProblem reason) -> std::optional<UpdateManifest> {
        if (problem)
            *problem = reason;
        return std::nullopt;
    };
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return fail(ManifestProblem::NotAnObject);
    const QJsonObject object = document.object();
    // Only the key's presence counts here: a "build" of null passes and is read as 0.
    if (!object.contains(QLatin1String("build")))
        return fail(ManifestProblem::NoBuild);

    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    UpdateManifest manifest;
    manifest.build = manifestBuildNumber(object.value(QLatin1String("build")));
    manifest.version = text("version");
    manifest.notes = text("notes");
    manifest.archiveUrl = text("url_linux");
    manifest.sha256 = text("sha256_linux").trimmed();
    manifest.signature = text("signature_linux").trimmed();
    if (problem)
        *problem = ManifestProblem::None;
    return manifest;
}

QString manifestSignedText(const UpdateManifest &manifest)
{
    // One call with all four values: each is inserted once and never searched for markers.
    return QStringLiteral("%1:%2:%3:%4")
        .arg(QString::number(manifest.build), manifest.version, manifest.archiveUrl, manifest.sha256);
}

bool verifyUpdateManifest(const UpdateManifest &manifest, const UpdateKey &key)
{
    if (manifest.sha256.isEmpty() || manifest.signature.isEmpty())
        return false;
    // This call reports no decoding error; the length test catches text that decodes to fewer or
    // more bytes.
    const QByteArray signature = QByteArray::fromBase64(manifest.signature.toLatin1());
    if (signature.size() != kSignatureBytes)
        return false;
    const QByteArray der = rsaPublicKeyDer(key);
    if (der.isEmpty())
        return false;
    return platform::rsaSha256Verify(der, manifestSignedText(manifest).toUtf8(), signature);
}

ReleaseAssets releaseAssets(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return ReleaseAssets::NotAnObject;
    const QJsonArray assets = document.object().value(QLatin1String("assets")).toArray();
    for (const QJsonValue &asset : assets) {
        // An entry that is not an object, or has no text as its name, yields an empty string and
        // is passed over.
        if (asset.toObject().value(QLatin1String("name")).toString().endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
            return ReleaseAssets::HasArchive;
    }
    return ReleaseAssets::NoArchive;
}

} // namespace services
