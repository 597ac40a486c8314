#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <memory>

class QMutex;
class StreamSource;
class TransferPacer;

// One byte range of one task, moved by one libcurl easy handle on the transfer thread and
// written into the task's part file (or a stream file) at absolute offsets.
//
// The object lives on the GUI thread (the engine owns and deletes it); everything from
// setupCurl() to onFinished() runs on the transfer thread. Its signals are emitted there and
// reach the engine queued. The result accessors are meant to be read once the end has been
// reported through DownloadMultiThread::workerFinished.
class DownloadWorker : public QObject
{
    Q_OBJECT
public:
    // Why a transfer ended without success. The engine tells the failures that no retry can
    // mend from the transient ones by it.
    enum class FailureReason {
        None,             // success, or not finished yet
        Stopped,          // stop or pause request, cancelled before start, thread stopped
        LocalFile,        // the target file could not be opened or written (not a full disk)
        DiskFull,         // a write failed for want of space
        TlsVerification,  // the peer's certificate or host name did not verify
        BadUrl,           // malformed or unsupported URL, or a redirect we refuse to follow
        TooManyRedirects, // more than kMaxRedirects redirects
        BadRedirect,      // a redirect without a location, or to one that names no host
        TinyAnswers,      // the server keeps answering ranges with a few bytes each
        HttpStatus,       // the server answered with an error status (see httpStatus)
        RangeNotHonored,  // a ranged request got the whole file
        WrongRange,       // a 206 for another range than the one asked for (or none, or several)
        OtherSource,      // an answer from another server than the rest of the stream (streamsource.h)
        Unverified,       // a 206 without the ETag the task holds: nothing shows its version
        SourceChanged,    // the answer is of another version or size than the stream's known one
        RefusedAnswer,    // an answer the file cannot take: a status other than 200 or 206, an encoded body
        Stalled,          // a transfer that cannot resume received nothing for the low-speed window
        Network,          // anything else: connection, time-out, early close, stall
    };
    Q_ENUM(FailureReason)

    DownloadWorker(qint64 taskId, int segmentIndex, const QString &url, const QString &filePath, qint64 rangeStart,
                   qint64 rangeEnd, const QString &cookies, const QString &headersJson,
                   std::atomic<qint64> *globalSpeedLimit, int taskSegmentCount, std::atomic<int> *activeSegments,
                   std::atomic<qint64> *taskSpeedLimit, QObject *parent = nullptr, qint64 initialBytes = 0,
                   QMutex *fileMutex = nullptr, const QString &httpValidator = QString(),
                   const QString &originUrl = QString());
    ~DownloadWorker() override;

    // Whether ranged requests carry "If-Range: <validator>" (on by default; nothing is sent
    // without a validator or with a weak one). Set before the worker is added.
    void setIfRangeEnabled(bool enabled) { ifRangeEnabled = enabled; }
    // The request asks for the whole file: no Range header goes out, although the range
    // (from byte 0) still bounds what is kept. For a stream that is fetched in one piece.
    // Set before the worker is added.
    void setWholeFileFromStart(bool value) { wholeFromStart = value; }
    bool asksWholeFile() const { return wholeFromStart; }
    // Where the stream's answers come from; its answers are judged by it. Set before the
    // worker is added.
    void setStreamSource(std::shared_ptr<StreamSource> value) { source = std::move(value); }
    // Whether setupCurl() may create a missing file (on by default). The engine turns it off:
    // its files exist before any worker runs, and one that has gone meanwhile (deleted by a
    // restart or a removal) must not come back empty and without its sidecar.
    void setMayCreateFile(bool may) { mayCreateFile = may; }
    // The run of its task the worker belongs to; every report carries it. Set before the
    // worker is added.
    void setRun(quint64 value) { runNo = value; }
    quint64 run() const { return runNo; }
    // Whether a failed transfer can continue from where it stopped (on by default). One that
    // cannot (a server without ranges) is never aborted for being slow while bytes arrive:
    // it ends (Stalled) only when nothing arrives for the low-speed window. Set before the
    // worker is added.
    void setResumable(bool value) { resumable = value; }
    // The known size of the stream the range belongs to (-1: unknown). A 206 whose
    // Content-Range total is another number is refused (SourceChanged); "*" is not compared.
    // So is a 200 (the whole file, for a range from byte 0) whose length, or whose body when
    // it announces none, is another size.
    void setExpectedTotal(qint64 bytes) { expectedTotal = bytes; }
    // The Last-Modified the task holds beside an ETag validator. An answer is checked against
    // every kind of validator it carries that the task holds. Set before the worker is added.
    void setLastModified(const QString &value) { heldLastModified = value.toUtf8().trimmed(); }

    // Transfer-thread side (called by DownloadMultiThread).
    // The pacer that keeps the transfer within the speed limits; set before setupCurl().
    void setPacer(TransferPacer *value) { pacer = value; }
    bool setupCurl(CURLSH *share);
    static size_t writeCallback(char *data, size_t size, size_t count, void *userData);
    static size_t headerCallback(char *data, size_t size, size_t count, void *userData);
    static int progressCallback(void *userData, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);
    // The worker's end; runs once. `curlCode` is libcurl's result when the transfer ran, -1
    // when the thread ended it (cancel, thread stop). Returns the final success: a transfer
    // whose last buffered bytes cannot be written is a failure after all.
    bool onFinished(bool success, const QString &error, int curlCode = -1);

    // After a transfer ended: when the answer is a redirect we may follow, re-arms the handle
    // for the next hop and returns Followed (the caller adds the handle again); Refused when it
    // may not be followed (failureText() says why); None when the answer is not a redirect.
    enum class RedirectStep { None, Followed, Refused };
    RedirectStep followRedirect(CURLcode result);
    // Success of an ended transfer (libcurl's result, or the range complete); on failure the
    // error text to report. An answer that ended without a body is judged here.
    bool transferSucceeded(CURLcode result, QString *error);
    // After a transfer ended cleanly with a 206 that delivered all of its (honest, shorter)
    // Content-Range: re-arms the handle to ask for the rest of the range at once and returns
    // true (the caller adds the handle again). False when the range is done, the answer was
    // another, or the server's answers stay tiny (kMaxTinyAnswers in a row below
    // kTinyAnswerBytes: failureReason() is TinyAnswers).
    bool continueAfterShortAnswer(CURLcode result);
    static constexpr qint64 kTinyAnswerBytes = 16 * 1024;
    static constexpr int kMaxTinyAnswers = 64;

    // GUI-thread side. The transfer ends at its next progress callback; the caller also calls
    // DownloadMultiThread::removeWorker.
    void requestStop() { stopFlag.store(true, std::memory_order_relaxed); }
    void requestPause() { pauseFlag.store(true, std::memory_order_relaxed); }

    // Results.
    FailureReason failureReason() const { return reason; }
    // A more precise text than the reported error where there is one (file errors, refused
    // redirects); otherwise the reported error.
    QString failureText() const { return failText; }
    // Seconds from a Retry-After header of the last answer; -1 when there was none.
    qint64 retryAfterSeconds() const { return retryAfter; }
    // "If-Range" went out with the last request.
    bool sentIfRange() const { return ifRangeSent; }
    // A ranged request was answered 200 (the whole file).
    bool wholeFileAnswer() const { return gotWholeFile; }
    // For such an answer: its strong ETag or its Last-Modified equals our validator.
    bool validatorMatched() const { return validatorMatch; }
    QString answerValidator() const { return QString::fromLatin1(respValidator()); }
    // Redirects followed by this worker.
    int redirectCount() const { return redirects; }
    // An answer of the file's bytes that broke off (the connection closed) before the end it
    // announced: the offset where it stopped and that end (just past its last byte); -1 and
    // -1 when the transfer did not end so.
    qint64 cutShortAt() const { return cutAt; }
    qint64 cutShortEnd() const { return cutEnd; }
    // The body length the last answer announced (Content-Length), whether or not it was
    // kept; -1 when it announced none.
    qint64 announcedLength() const { return lastAnnounced; }
    // The worker's share of the speed limits (the pacer keeps the rate; the share decides the
    // low-speed abort) and the low-speed limit given to libcurl.
    qint64 currentRecvLimit() const { return appliedRecvLimit.load(std::memory_order_relaxed); }
    long currentLowSpeedLimit() const { return appliedLowSpeedLimit.load(std::memory_order_relaxed); }
    // Bytes of this run handed to the file system (pwrite has returned for them): a process
    // that is killed does not lose them, a crash of the machine may. Read from any thread.
    qint64 writtenThisRun() const { return bytesThisRun.load(std::memory_order_acquire); }
    // The same counted from the start of the range (the bytes it had before this run included).
    qint64 writtenCount() const { return initialBytes + writtenThisRun(); }
    quint64 serial() const { return serialNo; }

    // Per-worker share of the speed limits: min of the set limits, divided by `divisor`,
    // at least 1; 0 when no limit is set.
    static qint64 perWorkerCap(qint64 globalLimit, qint64 taskLimit, int divisor);
    // The low-speed abort limit that goes with a share of the limits: a paced transfer never trips it.
    static long lowSpeedLimitFor(qint64 recvCap);
    // The window of the low-speed abort (30 s); tests shorten it.
    static void setLowSpeedWindowSeconds(int seconds);
    static int lowSpeedWindowSeconds();

    static constexpr qint64 kWriteChunk = 1024 * 1024;
    static constexpr long kRecvBufferSize = 64 * 1024;
    static constexpr long kLowSpeedLimit = 1024;

    // ---- fields ----
    const qint64 taskId;
    const int segmentIndex;
    const QString url;
    const QString filePath;
    const qint64 rangeStart;
    const qint64 rangeEnd;
    const QString cookies;
    const QString headersJson;
    std::atomic<qint64> *const globalSpeedLimit;
    const int taskSegmentCount;
    std::atomic<int> *const activeSegments;
    std::atomic<qint64> *const taskSpeedLimit;
    CURL *curl = nullptr;
    curl_slist *headerList = nullptr;
    QFile file;
    qint64 writePos;
    std::atomic<qint64> bytesThisRun{0};
    qint64 lastProgressBytes = 0;
    qint64 lastProgressMs = 0;
    std::atomic<qint64> appliedRecvLimit{-1};
    QByteArray writeBuffer;
    bool endReached = false;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> pauseFlag{false};
    const qint64 initialBytes;
    QMutex *const fileMutex;
    // The task's validator; a worker whose task holds none takes the one the stream learned
    // from its first kept answer (streamsource.h).
    QString httpValidator;
    bool statusChecked = false;
    bool rangeNotHonored = false;
    qint64 contentLength = -1; // of the last answer the gate accepted
    long httpStatus = 0;

signals:
    void progress(qlonglong taskId, int segmentIndex, qlonglong bytesDownloaded, double instantBps, quint64 run);
    void diskFull(qlonglong taskId);

private:
    bool rangeRequested() const { return !wholeFromStart && (requestStart >= 1 || rangeEnd >= 1); }
    QByteArray respValidator() const;
    void armRequest();
    bool flushBuffer();
    void applyCaps();
    void setFailure(FailureReason why, const QString &text);
    void reportProgress(qint64 now);
    // The one gate between an answer and the file, judged once per answer before any of its
    // body is kept. Only a checked 206 or a checked 200 is accepted; a redirect's body is
    // dropped; every other answer is refused with its reason (failureText()).
    enum class Verdict { Accept, Discard, Refuse };
    Verdict judgeAnswer();
    Verdict judgePartial();
    Verdict judgeWhole();
    Verdict judgeWholeFile();
    Verdict refuse(FailureReason why, const QString &text);
    // Refuses the answer: the file on the server is not the size the ranges were cut from
    // (`bytes` its size when known, else -1).
    void noteOtherSize(qint64 bytes);
    // The answer carries a validator (ETag, weak or strong, or Last-Modified) of the kind the
    // task holds for the stream, and it is another one.
    bool answerIsOtherVersion() const;
    void noteOtherVersion();
    // The answer comes from another source than the rest of the stream (refused).
    bool fromOtherSource();
    // A task that holds no validator: takes the ones the stream has learned, and at the first
    // answer it keeps, that answer's (false: another answer was kept first, of another version).
    void takeLearnedValidators();
    bool learnAnswerValidators();
    // The answer's validators in the probe's form: strong ETag, else Last-Modified, else weak ETag.
    QByteArray answerVersion() const;
    // The request is for the whole stream from byte 0 and nothing of it is on disk: a whole
    // answer to it is a version of its own, whichever validators it carries.
    bool wholeStreamFromStart() const;
    // The answer runs past the end it announced (a 206's Content-Range) or, for the whole
    // file, past the size the ranges were cut from: refused, whatever its framing.
    void noteOverrun();

    QUrl originUrl;
    QString currentUrl;
    TransferPacer *pacer = nullptr;
    bool ifRangeEnabled = true;
    bool ifRangeSent = false;
    bool gotWholeFile = false;
    bool validatorMatch = false;
    bool discardBody = false;
    bool finished = false;
    bool diskFullSignalled = false;
    int redirects = 0;
    FailureReason reason = FailureReason::None;
    QString failText;
    qint64 retryAfter = -1;
    std::atomic<long> appliedLowSpeedLimit{-1};
    quint64 serialNo;
    quint64 runNo = 0;
    bool mayCreateFile = true;
    qint64 expectedTotal = -1;
    QByteArray heldLastModified;
    // The first byte asked for by the current request (rangeStart, then where a short
    // answer stopped), and how many answers in a row were tiny.
    qint64 requestStart = 0;
    int tinyAnswers = 0;
    qint64 cutAt = -1;
    qint64 cutEnd = -1;
    qint64 lastAnnounced = -1;
    bool resumable = true;
    // For a transfer that cannot resume: the body bytes libcurl counted at the last progress
    // callback, and when that count last grew.
    curl_off_t lastBodyCount = -1;
    qint64 lastArrivalMs = 0;

    // Headers of the answer being received (reset on each status line).
    QByteArray respEtag;
    QByteArray respLastModified;
    QByteArray respRetryAfter;
    QByteArray respContentRange;
    bool respHasContentRange = false;
    QByteArray respContentEncoding;
    QByteArray respLocation;
    bool respHasLocation = false;
    // The gate accepted the current answer.
    bool answerAccepted = false;
    // The current answer is the whole file (a 200).
    bool wholeAnswer = false;
    // Absolute offset just past the last byte the current answer may carry (-1: unknown).
    qint64 answerEnd = -1;
    // A body that was being kept has been refused: the transfer fails even with its range full.
    bool answerRefused = false;
    bool wholeFromStart = false;
    std::shared_ptr<StreamSource> source;
};
