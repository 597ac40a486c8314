#pragma once
// Shared pieces of the update tests: manifests signed with a key made at test time, served by
// the loopback test server together with the latest-release reply and the archive.

#include "updatekey.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class TestHttpServer;

namespace testkeys {
class TestKey;
}

namespace updatetest {

// The key of sharedRsaKey() as the controller takes it.
services::UpdateKey sharedUpdateKey();

// The manifest's fields, signed over build, version, url_linux and the trimmed sha256_linux.
struct Manifest
{
    qint64 build = 2026110501;
    QString version = QStringLiteral("1.3.5");
    QString url;
    QString sha256;
    QString notes = QStringLiteral("Faster <b>downloads</b>");
};
QJsonObject signedManifest(const Manifest &manifest, const testkeys::TestKey &key);
QJsonObject signedManifest(const Manifest &manifest);

// Points the settings at the server's "/latest.json" and "/releases/latest", serves `manifest`
// and a release with a ".zip" asset.
void serveUpdate(TestHttpServer &server, const QJsonObject &manifest);
void serveRelease(TestHttpServer &server, const QByteArray &reply);

QString hexSha256(const QByteArray &data);

} // namespace updatetest
