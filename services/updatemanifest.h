#pragma once
// The signed release manifest and the latest-release query's reply.
//
// The manifest is a JSON object; of it the program reads "build" (a number, or a text holding
// a decimal integer), "version", "notes" and the Linux keys "url_linux" (the archive's
// address, used as given), "sha256_linux" and "signature_linux" (both trimmed). The signature
// is RSASSA-PKCS1-v1_5 with SHA-256 over the UTF-8 bytes of "build:version:url:sha256", the
// build written in decimal.

#include "updatekey.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace services {

struct UpdateManifest
{
    qint64 build = 0;
    QString version;
    QString notes;
    QString archiveUrl; // "url_linux", untrimmed
    QString sha256;     // "sha256_linux", trimmed
    QString signature;  // "signature_linux", trimmed
};

enum class ManifestProblem {
    None,
    NotAnObject, // the body is not a JSON object
    NoBuild,     // the object has no "build"
};

// The manifest in `body`, or nothing with the reason in `problem`.
std::optional<UpdateManifest> parseUpdateManifest(const QByteArray &body, ManifestProblem *problem = nullptr);

// "build": a number truncated to an integer, a text read in base 10 (0 when it is not one);
// anything else is 0.
qint64 manifestBuildNumber(const QJsonValue &value);

// The text the signature covers, filled in one pass (a "%2F" in the address stays as it is).
QString manifestSignedText(const UpdateManifest &manifest);

// True only when the manifest carries a digest and a Base64 signature of exactly 256 bytes that
// verifies against `key` over the signed text.
bool verifyUpdateManifest(const UpdateManifest &manifest, const UpdateKey &key);

enum class ReleaseAssets {
    HasArchive,  // an asset whose "name" ends in ".zip", letter case ignored
    NoArchive,   // none (or no "assets" array)
    NotAnObject, // the reply is not a JSON object
};

ReleaseAssets releaseAssets(const QByteArray &body);

} // namespace services
