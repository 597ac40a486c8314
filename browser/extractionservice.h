#pragma once
// The media-extraction service behind "/extract": runs the extractor program on a video page
// for a browser extension and relays its JSON reply. At most three processes run; up to 32
// further requests wait; successful replies are kept for 300 seconds per link and cookie text.
//
// The service reaches the extractor only through ExtractorAccess, which the application fills
// (locating the program, the video-URL test, the data folder). Without it every link is
// refused.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QTcpSocket;
class InterceptServer;

// The program to start and the arguments that go before the page URL.
struct ExtractorProgram
{
    QString program;
    QStringList arguments;
};

struct ExtractorAccess
{
    // Where the extractor is; a program that does not exist counts as "not found".
    std::function<ExtractorProgram()> locate;
    // The video-URL test every link passes before the extractor sees it.
    std::function<bool(const QString &url)> isValidUrl;
    // The extractor's data folder (created by the callee); each process gets its own output
    // file in it.
    std::function<QString()> dataDir;
};

class ExtractionService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRunning = 3;
    static constexpr int kMaxParked = 32;
    static constexpr int kMaxCacheEntries = 256;
    static constexpr int kCacheSeconds = 301; // entries this old (whole seconds) are dropped
    static constexpr int kDefaultTimeLimitMs = 120000;

    explicit ExtractionService(InterceptServer *server);
    ~ExtractionService() override;

    void setAccess(ExtractorAccess access);
    // How long a process may run before it is killed.
    void setTimeLimit(int ms);
    // The cache's clock in milliseconds, monotonic (nullptr: the real one).
    void setClock(std::function<qint64()> clock);

    // Entry point of the "/extract" route: the connection waits here until it is answered.
    void startExtractionForSocket(QTcpSocket *socket, const QString &url, const QString &cookies,
                                  const QByteArray &allowOrigin);

    int runningExtractions() const { return m_running; }
    int pendingExtractions() const { return int(m_pending.size()); }
    int cachedExtractions() const { return int(m_cache.size()); }

private:
    struct Request
    {
        QPointer<QTcpSocket> socket;
        QString url; // trimmed: what the extractor gets
        QString cacheKey;
        QString cookies;
        QByteArray allowOrigin;
    };
    struct CachedExtraction
    {
        qint64 storedAtMs = 0;
        QByteArray json;
    };
    class Job;

    qint64 now() const;
    void sweepCache();
    bool tryServeFromCache(QTcpSocket *socket, const QString &cacheKey, const QByteArray &allowOrigin);
    void pumpExtractionQueue();
    void beginExtraction(const Request &request);
    void account(Job *job);
    void onProcessFinished(Job *job);
    void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &allowOrigin);

    InterceptServer *m_server;
    ExtractorAccess m_access;
    int m_timeLimitMs = kDefaultTimeLimitMs;
    std::function<qint64()> m_clock;
    QHash<QString, CachedExtraction> m_cache;
    QList<Request> m_pending;
    int m_running = 0;
};
