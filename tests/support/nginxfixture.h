#pragma once
// Real nginx (/usr/sbin/nginx) on 127.0.0.1 with a free port, serving one folder, for tests
// that must run against a production HTTP server. Everything nginx writes (config, pid,
// logs, temp folders) goes into a temporary folder removed with the fixture.
//
//     if (!NginxFixture::isAvailable()) QSKIP("nginx is not installed");
//     NginxFixture nginx(folderWithFiles, 256 * 1024);   // limit_rate for Location::Limited
//     QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
//     const QUrl u = nginx.url(NginxFixture::Location::Limited, "big.bin");
//     … download …
//     QVERIFY(nginx.distinctConnections("/limited/big.bin") >= 8);
//
// Locations, each serving the same folder:
//   Plain         "/plain/<file>"           ranges supported
//   Limited       "/limited/<file>"         limit_rate <rateLimit> per connection
//   NoRanges      "/noranges/<file>"        max_ranges 0 and "Accept-Ranges: none"
//   NoRangesQuiet "/noranges-quiet/<file>"  max_ranges 0, nothing announced beyond nginx's default
// nginx runs in the foreground ("daemon off; master_process off;") as a child QProcess and
// is stopped in the destructor.

#include "testutil.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

class QProcess;
class QTemporaryDir;

class NginxFixture
{
public:
    enum class Location { Plain, Limited, NoRanges, NoRangesQuiet };

    // One line of the access log.
    struct AccessEntry
    {
        qint64 connection = 0;   // nginx's connection serial; equal values mean a reused connection
        QByteArray method;
        QByteArray uri;          // request URI as sent
        int status = 0;
        qint64 bytesSent = 0;     // $bytes_sent (headers included)
        qint64 bodyBytesSent = 0; // $body_bytes_sent
        QByteArray range;         // the Range request header, empty when none
    };

    // True when the nginx binary exists and is executable.
    static bool isAvailable();
    static QString binaryPath(); // "/usr/sbin/nginx"

    // `servedDir` is served read-only; `rateLimit` (bytes/s) applies to Location::Limited.
    explicit NginxFixture(const QString &servedDir, qint64 rateLimit = 256 * 1024);
    ~NginxFixture(); // stops nginx and removes the temporary folder
    NginxFixture(const NginxFixture &) = delete;
    NginxFixture &operator=(const NginxFixture &) = delete;

    // Writes the configuration, starts nginx and waits (up to `timeoutMs`) until the port
    // accepts connections. Retries with another port when the first one was taken.
    // False with errorString() when nginx is missing or did not come up.
    bool start(int timeoutMs = testutil::kEventTimeoutMs);
    void stop();
    bool isRunning() const;
    QString errorString() const;

    quint16 port() const;
    // URL prefix of a location, e.g. "/limited/".
    static QByteArray locationPrefix(Location location);
    // "http://127.0.0.1:<port>/<location>/<fileName>" (fileName is percent-encoded as needed).
    QUrl url(Location location, const QString &fileName) const;

    // Paths of what nginx writes.
    QString accessLogPath() const;
    QString errorLogPath() const;
    QString configPath() const;

    // The access log parsed (lines written so far). When `uri` is non-empty, only entries
    // whose URI (without the query) equals it. nginx writes a line after the answer went
    // out, so a client may finish before its line exists: wait with QTRY_COMPARE.
    QList<AccessEntry> accessLog(const QByteArray &uri = {}) const;
    // Number of distinct connections that requested `uri` (all URIs when empty).
    int distinctConnections(const QByteArray &uri = {}) const;

private:
    bool startOnce(int timeoutMs, bool *portTaken);
    bool writeConfig();

    QString m_servedDir;
    qint64 m_rateLimit = 0;
    quint16 m_port = 0;
    QString m_error;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
};
