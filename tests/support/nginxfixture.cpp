/*
 * Runs a real nginx as a child process and reads back what it served. start() makes up to five
 * attempts, each with a fresh temporary folder, a newly chosen port and a configuration naming
 * both, then polls that port until it answers. stop() ends only the process, so the port, the
 * paths and the logs stay readable until the next start or destruction. The access log is parsed
 * again on each call.
 */
#include "nginxfixture.h"

#include "testutil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {

// Quotes a path for nginx's configuration syntax.
QByteArray quoted(const QString &path)
{
    // Backslashes must be doubled before quotes are escaped. In the other order a"b would first
    // become a\"b and then a\\"b, whose bare quote ends the string early.
    QByteArray p = QFile::encodeName(path);
    p.replace('\\', "\\\\");
    p.replace('"', "\\\"");
    return '"' + p + '"';
}

} // namespace

bool NginxFixture::isAvailable()
{
    const QFileInfo info(binaryPath());
    return info.isFile() && info.isExecutable();
}

QString NginxFixture::binaryPath()
{
    return QStringLiteral("/usr/sbin/nginx");
}

// The folder is made absolute because nginx would resolve a relative path against its prefix,
// which is the temporary folder here.
NginxFixture::NginxFixture(const QString &servedDir, qint64 rateLimit)
    : m_servedDir(QDir(servedDir).absolutePath()), m_rateLimit(rateLimit)
{
}

NginxFixture::~NginxFixture()
{
    stop();
}

QByteArray NginxFixture::locationPrefix(Location location)
{
    switch (location) {
    case Location::Plain: return "/plain/";
    case Location::Limited: return "/limited/";
    case Location::NoRanges: return "/noranges/";
    case Location::NoRangesQuiet: return "/noranges-quiet/";
    }
    // Reached only with a value outside the enum, since the switch covers each enumerator.
    return "/plain/";
}

QUrl NginxFixture::url(Location location, const QString &fileName) const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(m_port);
    // DecodedMode takes `fileName` literally, so a percent sign in it is itself encoded: "a%20b"
    // is requested as "a%2520b". The port is 0 until start() has chosen one.
    u.setPath(QString::fromLatin1(locationPrefix(location)) + fileName, QUrl::DecodedMode);
    return u;
}

quint16 NginxFixture::port() const
{
    return m_port;
}

bool NginxFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString NginxFixture::errorString() const
{
    return m_error;
}

QString NginxFixture::accessLogPath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("access.log")) : QString();
}

QString NginxFixture::errorLogPath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("error.log")) : QString();
}

QString NginxFixture::configPath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("nginx.conf")) : QString();
}

bool NginxFixture::writeConfig()
{
    const QString d = m_dir->path();
    for (const char *sub : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi", "logs"})
        QDir(d).mkpath(QString::fromLatin1(sub));
    // The trailing slash matters because alias replaces the matched prefix: with "/srv/f/",
    // "/plain/a.bin" maps to "/srv/f/a.bin", without it to "/srv/fa.bin".
    const QByteArray served = quoted(m_servedDir + QLatin1Char('/'));
    // nginx reads limit_rate 0 as unlimited, so a zero or negative rate becomes 1 byte per second
    // instead.
    const QByteArray rate = QByteArray::number(qMax<qint64>(m_rateLimit, 1));

    QByteArray c;
    // nginx ignores `user` with a warning unless it runs as root, so the directive is written only
    // then.
    if (::geteuid() == 0)
        c += "user root;\n";
    // If nginx became a daemon, the child QProcess would exit at once and startOnce() would take
    // that for a failed start.
    c += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    c += "pid " + quoted(d + QStringLiteral("/nginx.pid")) + ";\n";
    c += "error_log " + quoted(errorLogPath()) + " info;\n";
    c += "events { worker_connections 512; }\n";
    c += "http {\n";
    c += "  types { }\n  default_type application/octet-stream;\n";
    // accessLog() parses exactly this field order and quoting, so change the format and its
    // regular expression together.
    c += "  log_format tovaro '$connection $connection_requests $status $bytes_sent $body_bytes_sent "
         "\"$request\" \"$http_range\"';\n";
    c += "  access_log " + quoted(accessLogPath()) + " tovaro;\n";
    c += "  client_body_temp_path " + quoted(d + QStringLiteral("/client_body")) + ";\n";
    c += "  proxy_temp_path " + quoted(d + QStringLiteral("/proxy")) + ";\n";
    c += "  fastcgi_temp_path " + quoted(d + QStringLiteral("/fastcgi")) + ";\n";
    c += "  uwsgi_temp_path " + quoted(d + QStringLiteral("/uwsgi")) + ";\n";
    c += "  scgi_temp_path " + quoted(d + QStringLiteral("/scgi")) + ";\n";
    // The high request limit keeps nginx from closing busy connections by count, which would
    // inflate distinctConnections().
    c += "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n";
    c += "  server {\n";
    c += "    listen 127.0.0.1:" + QByteArray::number(m_port) + ";\n";
    c += "    server_name localhost;\n";
    c += "    location /plain/ { alias " + served + "; }\n";
    c += "    location /limited/ { alias " + served + "; limit_rate " + rate + "; }\n";
    c += "    location /noranges/ { alias " + served + "; max_ranges 0; add_header Accept-Ranges none; }\n";
    c += "    location /noranges-quiet/ { alias " + served + "; max_ranges 0; }\n";
    c += "  }\n}\n";
    return testutil::writeFile(configPath(), c);
}

bool NginxFixture::start(int timeoutMs)
{
    stop();
    m_error.clear();
    if (!isAvailable()) {
        m_error = QStringLiteral("nginx is not available at %1").arg(binaryPath());
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portTaken = false;
        // The attempts share one deadline, but each gets at least a second, so start() can outlast
        // a short `timeoutMs`: with 300, the first attempt still gets 1000.
        if (startOnce(int(qMax<qint64>(1000, deadline.remainingTime())), &portTaken))
            return true;
        stop();
        // Only a port clash is worth another try; other failures end the loop, and m_error keeps
        // the reason from the last attempt.
        if (!portTaken || deadline.hasExpired())
            break;
    }
    return false;
}

bool NginxFixture::startOnce(int timeoutMs, bool *portTaken)
{
    *portTaken = false;
    // Replacing the folder deletes the previous one with its logs, so the old process must have
    // been stopped first, as start() does.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // Nothing reserves the port between this choice and nginx binding it, which is why `portTaken`
    // exists.
    m_port = testutil::freeLoopbackPort();
    if (m_port == 0) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    if (!writeConfig()) {
        m_error = QStringLiteral("cannot write the nginx configuration");
        return false;
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // "-e" covers messages logged before the configuration is read, which would otherwise go to
    // nginx's built-in log path.
    m_process->start(binaryPath(), {QStringLiteral("-p"), m_dir->path() + QLatin1Char('/'),
                                    QStringLiteral("-e"), errorLogPath(),
                                    QStringLiteral("-c"), configPath()});
    if (!m_process->waitForStarted(testutil::kEventTimeoutMs)) {
        m_error = QStringLiteral("nginx did not start: %1").arg(m_process->errorString());
        return false;
    }

    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // No event loop runs here, so waitForFinished(0) is what lets QProcess notice an exit;
        // state() alone could keep saying Running.
        if (m_process->state() != QProcess::Running || m_process->waitForFinished(0)) {
            const QByteArray out = m_process->readAll() + testutil::readFile(errorLogPath());
            *portTaken = out.contains("Address already in use");
            m_error = QStringLiteral("nginx exited: %1").arg(QString::fromLocal8Bit(out.trimmed()));
            return false;
        }
        // The probe sends no request, so it adds no access log entry, though it does use up a
        // connection serial.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(20);
    }
    m_error = QStringLiteral("nginx did not accept connections on port %1 in time").arg(m_port);
    return false;
}

void NginxFixture::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(testutil::kEventTimeoutMs)) {
                m_process->kill();
                // The second wait lets the killed process be reaped before the QProcess is
                // destroyed.
                m_process->waitForFinished(testutil::kEventTimeoutMs);
            }
        }
        m_process.reset();
    }
}

QList<NginxFixture::AccessEntry> NginxFixture::accessLog(const QByteArray &uri) const
{
    QList<AccessEntry> out;
    if (!m_dir)
        return out;
    static const QRegularExpression line(QStringLiteral(
        R"re(^(\d+) (\d+) (\d+) (\d+) (\d+) "([^ "]*) ([^ "]*)[^"]*" "([^"]*)"$)re"));
    const QList<QByteArray> lines = testutil::readFile(accessLogPath()).split('\n');
    for (const QByteArray &raw : lines) {
        // Latin-1 keeps each byte as one character. The empty piece after the last newline and a
        // half-written line don't match and are skipped. For example, `7 1 206 1300 1024 "GET
        // /plain/a?x=1 HTTP/1.1" "bytes=0-1023"` gives connection 7, status 206 and URI
        // "/plain/a?x=1"; the second number is not kept.
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
        if (!m.hasMatch())
            continue;
        AccessEntry e;
        e.connection = m.captured(1).toLongLong();
        e.status = m.captured(3).toInt();
        e.bytesSent = m.captured(4).toLongLong();
        e.bodyBytesSent = m.captured(5).toLongLong();
        e.method = m.captured(6).toLatin1();
        e.uri = m.captured(7).toLatin1();
        e.range = m.captured(8).toLatin1();
        // nginx logs "-" for a header that was not sent.
        if (e.range == "-")
            e.range.clear();
        if (!uri.isEmpty()) {
            // The query is cut from a copy, so the entry keeps it. The URI is compared as sent, so
            // a filter must use the same percent-encoding.
            QByteArray path = e.uri;
            const qsizetype q = path.indexOf('?');
            if (q >= 0)
                path.truncate(q);
            if (path != uri)
                continue;
        }
        out.append(e);
    }
    return out;
}

int NginxFixture::distinctConnections(const QByteArray &uri) const
{
    // Reused connections collapse in the set: serials 7, 7 and 9 count as 2. A request still in
    // progress has no line yet and is not counted.
    QSet<qint64> ids;
    for (const AccessEntry &e : accessLog(uri))
        ids.insert(e.connection);
    return int(ids.size());
}
