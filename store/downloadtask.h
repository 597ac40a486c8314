#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// One byte range of a task. `end` is inclusive; 0 or less means open-ended.
struct Segment {
    qint64 start = 0;
    qint64 end = 0;
    qint64 downloaded = 0;
    bool isAudio = false;
    int retryCount = 0;
    qint64 retryCheckpoint = 0;

    // A retry of this range has been scheduled.
    void noteRetryScheduled();
    // Progress was reported: once at least 2 MiB of new data arrived since the last retry,
    // the range counts as healthy again and its retry count returns to 0.
    void noteProgress();
};

// What a task asks its owner when it needs to know whether completed torrents seed.
// The engine implements it; a task whose parent does not is shown as not seeding.
class SeedingPolicy
{
public:
    virtual ~SeedingPolicy() = default;
    virtual bool disableSeeding() const = 0;
};

// The record of one download: a plain HTTP(S) file, a video fetched as separate video and
// audio streams, or a torrent. Public fields, no signals or slots.
class DownloadTask : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Queued = 0,
        Preparing = 1,
        Downloading = 2,
        Paused = 3,
        Reconnecting = 4,
        Resuming = 5,
        Merging = 6,
        Completed = 7,
        Failed = 8,
        Cancelled = 9,
    };
    Q_ENUM(Status)

    explicit DownloadTask(QObject *parent = nullptr);
    ~DownloadTask() override;

    qint64 id = 0;
    QString url;
    QString originalUrl;
    QString filename;
    QString savePath;
    QString cookies;
    QString headersJson;
    QString audioUrl;
    QString audioCodec;
    bool isVideoDownload = false;
    bool audioPhase = false;
    QString tempVideoPath;
    QString tempAudioPath;
    qint64 queueId = 0;
    int queueOrder = 0;
    QString videoFormatId;
    QString audioFormatId;
    QString playlistId;
    QString playlistName;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    int segmentCount = 8;
    bool supportsRanges = true;
    // The validator of the task's stream (of the video stream for a video task), and the one
    // of a video task's separate audio stream: each from its own server, each sent only there.
    QString httpValidator;
    QString audioHttpValidator;
    // The Last-Modified each stream's server gave beside an ETag validator (empty when none,
    // or when the Last-Modified is the validator itself): answers are checked against both.
    QString httpLastModified;
    QString audioHttpLastModified;
    // Where each stream's answers come from once one reached through redirects was kept (empty:
    // nowhere recorded), and whether answers from there carried the validator. Kept in the
    // sidecar only.
    QString httpSource;
    bool httpSourceTied = false;
    QString audioHttpSource;
    bool audioHttpSourceTied = false;
    double speedBps = 0;
    qint64 etaSeconds = -1;
    int status = Queued;
    QString errorMessage;
    int mergePercent = -1;
    bool isTorrent = false;
    bool transientFetch = false;
    int seeders = 0;
    int leechers = 0;
    double uploadSpeedBps = 0;
    qint64 uploadedBytes = 0;
    QString resumeData;
    // A check of a torrent's data was asked for and libtorrent has not yet hashed all of it
    // since: stored, so that whatever ends the program the torrent is checked whole before it
    // runs or is Completed.
    bool checkPending = false;
    // A torrent's file choice: libtorrent priorities by file index (0 skips a file), the
    // latest one made; empty while none was made (every file is wanted).
    QList<int> filePriorities;
    bool isQueueBackground = false;
    bool sequential = false;
    std::atomic<qint64> speedLimitBps{0};
    std::atomic<int> activeSegments{0};
    QDateTime createdAt;
    QDateTime completedAt;
    QList<Segment *> segments;
    QMutex fileMutex;

    // Sealed stored texts that could not be unsealed when the row was loaded (the key of
    // another session, say). While the field is empty the row keeps the stored text, so a save
    // does not wipe cookies that a later session can read again; setCookies() and
    // setHeadersJson() drop it, so a field set to empty on purpose is stored empty.
    QString sealedCookiesFallback;
    QString sealedHeadersFallback;

    // Every writer of the two sealed fields goes through these.
    void setCookies(const QString &text)
    {
        cookies = text;
        sealedCookiesFallback.clear();
    }
    void setHeadersJson(const QString &json)
    {
        headersJson = json;
        sealedHeadersFallback.clear();
    }

    QString fullPath() const;
    QString statusString() const;
    // Deletes every segment record and empties the list.
    void clearSegments();

    static bool isFinishedStatus(int status) { return status >= Completed; }
    static bool isRunningStatus(int status)
    {
        return status == Preparing || status == Downloading || status == Reconnecting || status == Resuming
            || status == Merging;
    }

    static QString humanSize(qint64 bytes);
    static QString humanSpeed(double bytesPerSecond);
    static QString humanEta(qint64 seconds);
    // The file name every task bears: the last path component with forbidden characters
    // replaced, the characters that reorder text on screen or show nothing removed and the
    // no-break spaces made plain (plainNameText), trimmed, capped and never empty or a reserved
    // device name.
    static QString sanitizeFilename(const QString &name);
    // A name read back from a stored row, made safe to join to its folder: the rules of
    // sanitizeFilename but the invisible characters and no-break spaces, which a name stored by
    // an earlier version may hold and its files on disk bear (cleaned now, the name would
    // point at another file). A name that sanitizeFilename gave is kept as it is.
    static QString storedFilename(const QString &name);
    // `text` without the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E and
    // U+2066 to U+2069), which can make a name show another extension than the one it has.
    // The joiners U+200C and U+200D, which Arabic-script names and emoji need, are kept.
    static QString withoutBidiControls(const QString &text);
    static bool isBidiControl(QChar c);
    // `text` as a file name shows it: without the bidirectional controls and the characters
    // that show nothing or break a line (U+200B, U+2060, U+FEFF, U+00AD, U+2028, U+2029), and
    // with the no-break spaces (U+00A0, U+202F, U+2007) as plain spaces; so two names that look
    // alike are alike. The joiners U+200C and U+200D are kept.
    static QString plainNameText(const QString &text);
};
