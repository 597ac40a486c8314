/*
 * Signs update manifests with a test key and publishes them as JSON beside a release reply.
 * serveUpdate writes both addresses into QSettings, so code that reads them has to run after it.
 * The public half from sharedUpdateKey belongs to the key that the one-argument signedManifest
 * signs with, so the two fit together.
 */
#include "updatetestutil.h"

#include "testhttpserver.h"
#include "testkeys.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSettings>

namespace updatetest {

services::UpdateKey sharedUpdateKey()
{
    const testkeys::TestKey &key = testkeys::sharedRsaKey();
    return services::UpdateKey{key.modulus(), key.exponent()};
}

QJsonObject signedManifest(const Manifest &manifest, const testkeys::TestKey &key)
{
    // Four fields joined by colons, starting for example 2026110501:1.3.5: and followed by the
    // archive address and hash. The hash is trimmed here but inserted below as given, so
    // surrounding white space does not change the signature.
    const QString text = QString::number(manifest.build) + QLatin1Char(':') + manifest.version + QLatin1Char(':')
        + manifest.url + QLatin1Char(':') + manifest.sha256.trimmed();
    QJsonObject object;
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above 2026110501.
    object.insert(QStringLiteral("build"), double(manifest.build));
    object.insert(QStringLiteral("version"), manifest.version);
    object.insert(QStringLiteral("url"), QStringLiteral("https://example.invalid/release"));
    object.insert(QStringLiteral("notes"), manifest.notes);
    object.insert(QStringLiteral("url_linux"), manifest.url);
    object.insert(QStringLiteral("sha256_linux"), manifest.sha256);
    object.insert(QStringLiteral("signature_linux"), QString::fromLatin1(key.sign(text.toUtf8()).toBase64()));
    return object;
}

QJsonObject signedManifest(const Manifest &manifest)
{
    return signedManifest(manifest, testkeys::sharedRsaKey());
}

void serveUpdate(TestHttpServer &server, const QJsonObject &manifest)
{
    QSettings settings;
    settings.setValue(QStringLiteral("update/manifestUrl"), server.url("/latest.json").toString());
    settings.setValue(QStringLiteral("update/releaseUrl"), server.url("/releases/latest").toString());
    server.setContent("/latest.json", QJsonDocument(manifest).toJson(), "application/json");
    // The archive comes second, so taking the first asset would yield notes.txt.
    serveRelease(server, R"({"tag_name":"v1.3.5","assets":[{"name":"notes.txt"},{"name":"Tovaro-1.3.5-linux.zip"}]})");
}

void serveRelease(TestHttpServer &server, const QByteArray &reply)
{
    server.setContent("/releases/latest", reply, "application/json");
}

QString hexSha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace updatetest
