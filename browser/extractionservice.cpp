/*
 * Runs an external extractor program for a page URL and relays its JSON reply to the waiting
 * connection. A request is first tested, then answered from the cache, started as a process,
 * parked, or refused as busy. Each started process belongs to a Job, and whichever event ends it
 * first goes through account(), which frees the slot and starts parked requests. The cache, the
 * parked list and the running count are plain members without locks, so calls and process signals
 * must all arrive on the thread that owns the service.
 */
#include "extractionservice.h"

#include "childprocess.h"

#include "interceptprotocol.h"
#include "interceptserver.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

namespace {

// Also false for null, which is what a request's QPointer yields once its socket is deleted.
bool isConnected(const QTcpSocket *socket)
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

// {"success":false,"error":…} with one of the service's fixed texts.
QByteArray failure(const char *error)
{
    // The text goes in unescaped, so it must hold no quote or backslash.
    return QByteArray(R"({"success":false,"error":")") + error + QByteArray(R"("})");
}

// A fresh, empty file of our own in the data folder for one process to answer through.
QString createOutputFile(const QString &dataDir)
{
    // An empty result means no output file: the process is then not told of one, and only its
    // standard output counts.
    if (dataDir.isEmpty())
        return {};
    QTemporaryFile file(dataDir + QStringLiteral("/extractor_output_XXXXXX.json"));
    // The file has to outlive this local object; the Job removes it later.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const QString path = file.fileName();
    file.close();
    return path;
}

} // namespace

// One started process: its socket, its output file and the flag that makes sure it is
// accounted for once, whichever of client disconnect, failure to start or finish comes first.
class ExtractionService::Job : public QObject
{
public:
    Job(ExtractionService *service, const Request &request, QString outputFile)
        : QObject(service), request(request), outputFile(std::move(outputFile)), process(new QProcess(this))
    {
        platform::prepareChildProcess(process);
    }
    ~Job() override
    {
        // A process still running when the service ends is stopped before its file goes.
        if (process->state() != QProcess::NotRunning) {
            // Without this, waitForFinished() would deliver the finish to handlers that use the
            // half-destroyed job and its service.
            process->disconnect(this);
            process->kill();
            process->waitForFinished(2000);
        }
        removeOutputFile();
    }
    void removeOutputFile()
    {
        if (!outputFile.isEmpty())
            QFile::remove(outputFile);
    }

    Request request;
    QString outputFile;
    QProcess *process;
    bool done = false;
    bool timedOut = false;
};

ExtractionService::ExtractionService(InterceptServer *server) : QObject(server), m_server(server) {}

ExtractionService::~ExtractionService()
{
    // Jobs are children; their destructors stop their processes and remove their files.
    const auto jobs = findChildren<Job *>(Qt::FindDirectChildrenOnly);
    // Deleted here rather than by the QObject base, which would run only after the service's own
    // members are gone.
    for (Job *job : jobs)
        delete job;
}

void ExtractionService::setAccess(ExtractorAccess access)
{
    m_access = std::move(access);
}

void ExtractionService::setTimeLimit(int ms)
{
    // Read when a process starts, so processes already running keep their earlier limit.
    m_timeLimitMs = ms;
}

void ExtractionService::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

qint64 ExtractionService::now() const
{
    return m_clock ? m_clock() : intercept::monotonicMs();
}

void ExtractionService::answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &allowOrigin)
{
    if (isConnected(socket))
        m_server->answer(socket, status, body, allowOrigin);
}

void ExtractionService::startExtractionForSocket(QTcpSocket *socket, const QString &url, const QString &cookies,
                                                 const QByteArray &allowOrigin)
{
    // An unset test refuses every link, so a service without setAccess() starts nothing.
    if (!m_access.isValidUrl || !m_access.isValidUrl(url)) {
        m_server->answer(socket, 400, failure("invalid or unsupported URL"), allowOrigin);
        return;
    }
    Request request;
    request.socket = socket;
    request.url = url.trimmed();
    request.cookies = cookies;
    request.allowOrigin = allowOrigin;
    // One session's reply never serves another: the key holds a digest of the cookie text.
    request.cacheKey = request.url + QLatin1Char('\n')
        + QString::fromLatin1(QCryptographicHash::hash(cookies.toUtf8(), QCryptographicHash::Sha256).toHex());

    // Must come before the lookup, because tryServeFromCache() does not look at an entry's age.
    sweepCache();
    if (tryServeFromCache(socket, request.cacheKey, allowOrigin))
        return;
    if (m_running < kMaxRunning) {
        beginExtraction(request);
        return;
    }
    // Clients that left while parked must not use up places; only then is the limit of 32 tested.
    m_pending.removeIf([](const Request &r) { return !isConnected(r.socket); });
    if (m_pending.size() < kMaxParked) {
        m_pending.append(request);
        return;
    }
    m_server->answer(socket, 503, R"({"success":false,"error":"extractor busy, please retry","retryable":true})",
                     allowOrigin);
}

void ExtractionService::sweepCache()
{
    const qint64 t = now();
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // Integer division drops the fraction: an entry 300,999 ms old counts as 300 seconds and
        // stays, one of 301,000 ms goes.
        if ((t - it->storedAtMs) / 1000 >= kCacheSeconds)
            it = m_cache.erase(it);
        else
            ++it;
    }
    // Inserting does not enforce the limit, so the cache may exceed 256 entries until the next
    // request arrives here and drops the oldest ones.
    while (m_cache.size() > kMaxCacheEntries) {
        auto oldest = m_cache.begin();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (it->storedAtMs < oldest->storedAtMs)
                oldest = it;
        }
        m_cache.erase(oldest);
    }
}

bool ExtractionService::tryServeFromCache(QTcpSocket *socket, const QString &cacheKey, const QByteArray &allowOrigin)
{
    const auto it = m_cache.constFind(cacheKey);
    if (it == m_cache.constEnd())
        return false;
    m_server->answer(socket, 200, it->json, allowOrigin);
    return true;
}

void ExtractionService::pumpExtractionQueue()
{
    // Oldest first. A request answered from the cache or failing before its process starts leaves
    // m_running unchanged, so the loop goes on to the next one; a request whose client has left is
    // simply dropped.
    while (!m_pending.isEmpty() && m_running < kMaxRunning) {
        const Request request = m_pending.takeFirst();
        if (isConnected(request.socket))
            beginExtraction(request);
    }
}

void ExtractionService::beginExtraction(const Request &request)
{
    QTcpSocket *socket = request.socket;
    if (tryServeFromCache(socket, request.cacheKey, request.allowOrigin))
        return; // a parked request whose link was cached meanwhile
    const ExtractorProgram extractor = m_access.locate ? m_access.locate() : ExtractorProgram();
    // The program is tested as a path, so a bare command name is not searched for in PATH. Like
    // the other extractor failures, this is sent with status 200 and told apart by
    // "success":false.
    if (extractor.program.isEmpty() || !QFile::exists(extractor.program)) {
        m_server->answer(socket, 200, failure("extractor not found."), request.allowOrigin);
        return;
    }
    const QString dataDir = m_access.dataDir ? m_access.dataDir() : QString();
    auto *job = new Job(this, request, createOutputFile(dataDir));
    QProcess *process = job->process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Cookies travel in the environment and so stay out of the process's argument list.
    environment.insert(QStringLiteral("EXTRACTOR_COOKIES"), request.cookies);
    environment.insert(QStringLiteral("EXTRACTOR_DATA_DIR"), dataDir);
    if (!job->outputFile.isEmpty())
        environment.insert(QStringLiteral("EXTRACTOR_OUTPUT_FILE"), job->outputFile);
    process->setProcessEnvironment(environment);
    // Counted before start(), so that a failure reported during that call finds a slot to give
    // back.
    ++m_running;

    // The client leaves: the process is killed and nothing is cached; its finish cleans up.
    connect(socket, &QTcpSocket::disconnected, job, [this, job] {
        account(job);
        if (job->process->state() != QProcess::NotRunning)
            job->process->kill();
    });
    connect(process, &QProcess::errorOccurred, job, [this, job](QProcess::ProcessError error) {
        // Other errors, such as a crash or our own kill, are followed by finished(), which does
        // the cleaning up. A failed start has no finished(), so everything is done here.
        if (error != QProcess::FailedToStart)
            return;
        account(job);
        job->removeOutputFile();
        answer(job->request.socket, 200, failure("extractor failed to start."), job->request.allowOrigin);
        // Deferred, because this handler runs inside a signal of the process, which is a child of
        // the job.
        job->deleteLater();
    });
    connect(process, &QProcess::finished, job, [this, job] { onProcessFinished(job); });

    process->start(extractor.program, extractor.arguments + QStringList{request.url}, QIODevice::ReadWrite);
    // With the process as context, the timer is dropped when the job and its process are
    // destroyed, so the captured pointer cannot outlive them.
    QTimer::singleShot(m_timeLimitMs, process, [job] {
        if (job->process->state() == QProcess::NotRunning)
            return;
        qWarning() << "[InterceptServer] Extractor timed out; killing process.";
        job->timedOut = true;
        job->process->kill();
    });
}

// Gives back the job's slot once, however many of its end events arrive. A client that disconnects
// is accounted for at once, and the later finish of the killed process then finds the flag set.
// Starting parked requests from here means callers must have stored any cache entry first.
void ExtractionService::account(Job *job)
{
    if (job->done)
        return;
    job->done = true;
    m_running = qMax(0, m_running - 1);
    pumpExtractionQueue();
}

void ExtractionService::onProcessFinished(Job *job)
{
    QTcpSocket *socket = job->request.socket;
    // Nobody is left to answer, so the output is neither read nor cached.
    if (!isConnected(socket)) {
        job->removeOutputFile();
        account(job);
        job->deleteLater();
        return;
    }
    QByteArray output = job->process->readAllStandardOutput();
    // Standard output wins; the file is read only when that output is blank.
    if (output.trimmed().isEmpty() && !job->outputFile.isEmpty()) {
        QFile file(job->outputFile);
        if (file.open(QIODevice::ReadOnly))
            output = file.readAll();
    }
    job->removeOutputFile();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The timeout flag only picks the error text: a killed process that had already written a
        // complete JSON object still has that object relayed.
        output = failure(job->timedOut ? "extractor timed out." : "extractor gave no reply.");
    } else if (document.object().value(QLatin1String("success")).toBool(false) && !output.isEmpty()) {
        // Cached before the queue moves on, so a parked request for the same link is served
        // from it instead of running the extractor again.
        m_cache.insert(job->request.cacheKey, CachedExtraction{now(), output});
    }
    answer(socket, 200, output, job->request.allowOrigin);
    account(job);
    job->deleteLater();
}
