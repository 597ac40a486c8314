#include "downloadworker.h"

#include "httpheaders.h"
#include "nofollow.h"
#include "platform.h"
#include "streamsource.h"
#include "transferpacer.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kProgressIntervalMs = 250;
constexpr qint64 kDiskFullFreeBytes = 1024 * 1024;
constexpr long kConnectTimeoutSeconds = 15;

std::atomic<int> lowSpeedWindow{30};
std::atomic<quint64> nextSerial{1};

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray withoutControlBytes(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127)
            continue;
        out.append(c);
    }
    return out;
}

// Total of a "Content-Range: bytes a-b/total" value; -1 when it is "*" or unreadable.
qint64 contentRangeTotal(const QByteArray &value)
{
    const int slash = value.lastIndexOf('/');
    if (slash < 0)
        return -1;
    bool ok = false;
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && total > 0 ? total : -1;
}

// A Location value as a message may show it: without control bytes, query or fragment (they
// may carry secrets), at most 200 bytes.
QByteArray shownLocation(const QByteArray &value)
{
    QByteArray shown = withoutControlBytes(value.trimmed());
    qsizetype cut = shown.indexOf('?');
    const qsizetype hash = shown.indexOf('#');
    if (hash >= 0 && (cut < 0 || hash < cut))
        cut = hash;
    if (cut >= 0)
        shown.truncate(cut);
    return shown.left(200);
}

// Last byte of a "Content-Range: bytes a-b/total" value; -1 when it has none.
qint64 contentRangeEnd(const QByteArray &value)
{
    const int dash = value.indexOf('-');
    const int slash = value.lastIndexOf('/');
    if (dash < 0 || slash <= dash)
        return -1;
    bool ok = false;
    const qint64 end = value.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&ok);
    return ok && end >= 0 ? end : -1;
}

// First byte of a "Content-Range: bytes a-b/total" value; -1 when it has none.
qint64 contentRangeStart(const QByteArray &value)
{
    QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes"))
        return -1;
    v = v.mid(5).trimmed();
    const int dash = v.indexOf('-');
    if (dash <= 0)
        return -1;
    bool ok = false;
    const qint64 start = v.left(dash).trimmed().toLongLong(&ok);
    return ok && start >= 0 ? start : -1;
}

bool isWeakOrEmptyValidator(const QString &validator)
{
    return validator.isEmpty() || validator.startsWith(QLatin1String("W/"), Qt::CaseInsensitive);
}

// An entity tag, strong ("x") or weak (W/"x"), as opposed to a Last-Modified date.
bool isEntityTag(const QByteArray &validator)
{
    return validator.startsWith('"') || validator.startsWith("W/") || validator.startsWith("w/");
}

// The tag without its weakness mark: a change of version shows in the tag itself.
QByteArray opaqueTag(const QByteArray &tag)
{
    return tag.startsWith("W/") || tag.startsWith("w/") ? tag.mid(2) : tag;
}

} // namespace

DownloadWorker::DownloadWorker(qint64 taskId, int segmentIndex, const QString &url, const QString &filePath,
                               qint64 rangeStart, qint64 rangeEnd, const QString &cookies, const QString &headersJson,
                               std::atomic<qint64> *globalSpeedLimit, int taskSegmentCount,
                               std::atomic<int> *activeSegments, std::atomic<qint64> *taskSpeedLimit, QObject *parent,
                               qint64 initialBytes, QMutex *fileMutex, const QString &httpValidator,
                               const QString &originUrl)
    : QObject(parent)
    , taskId(taskId)
    , segmentIndex(segmentIndex)
    , url(url)
    , filePath(filePath)
    , rangeStart(rangeStart)
    , rangeEnd(rangeEnd)
    , cookies(cookies)
    , headersJson(headersJson)
    , globalSpeedLimit(globalSpeedLimit)
    , taskSegmentCount(std::max(taskSegmentCount, 1))
    , activeSegments(activeSegments)
    , taskSpeedLimit(taskSpeedLimit)
    , file(filePath)
    , writePos(rangeStart)
    , initialBytes(initialBytes)
    , fileMutex(fileMutex)
    , httpValidator(httpValidator)
    , originUrl(originUrl.isEmpty() ? QUrl(url) : QUrl(originUrl))
    , currentUrl(url)
    , serialNo(nextSerial.fetch_add(1, std::memory_order_relaxed))
    , requestStart(rangeStart)
{
}

DownloadWorker::~DownloadWorker()
{
    if (curl)
        curl_easy_cleanup(curl);
    curl = nullptr;
    if (headerList)
        curl_slist_free_all(headerList);
    headerList = nullptr;
    if (file.isOpen())
        file.close();
}

qint64 DownloadWorker::perWorkerCap(qint64 globalLimit, qint64 taskLimit, int divisor)
{
    qint64 effective = 0;
    if (globalLimit > 0 && taskLimit > 0)
        effective = std::min(globalLimit, taskLimit);
    else if (globalLimit > 0)
        effective = globalLimit;
    else if (taskLimit > 0)
        effective = taskLimit;
    if (effective <= 0)
        return 0;
    return std::max<qint64>(effective / std::max(divisor, 1), 1);
}

long DownloadWorker::lowSpeedLimitFor(qint64 recvCap)
{
    // A paced transfer reads in bursts of up to one receive buffer and then waits; below
    // one buffer per second those waits look like a stall, so the abort is off there.
    if (recvCap <= 0 || recvCap >= kRecvBufferSize)
        return kLowSpeedLimit;
    return 0;
}

void DownloadWorker::setLowSpeedWindowSeconds(int seconds)
{
    lowSpeedWindow.store(std::max(seconds, 1), std::memory_order_relaxed);
}

int DownloadWorker::lowSpeedWindowSeconds()
{
    return lowSpeedWindow.load(std::memory_order_relaxed);
}

void DownloadWorker::setFailure(FailureReason why, const QString &text)
{
    if (reason != FailureReason::None)
        return;
    reason = why;
    failText = text;
}

bool DownloadWorker::answerIsOtherVersion() const
{
    const QByteArray ours = httpValidator.toUtf8().trimmed();
    // Each kind is compared with its own kind, every kind the task holds; an answer without
    // a kind tells nothing about it.
    const QByteArray tag = isEntityTag(ours) ? ours : QByteArray();
    const QByteArray dated = !heldLastModified.isEmpty() ? heldLastModified : (isEntityTag(ours) ? QByteArray() : ours);
    if (!tag.isEmpty() && !respEtag.isEmpty() && opaqueTag(respEtag) != opaqueTag(tag))
        return true;
    return !dated.isEmpty() && !respLastModified.isEmpty() && respLastModified != dated;
}

QByteArray DownloadWorker::respValidator() const
{
    if (!respEtag.isEmpty() && !respEtag.toLower().startsWith("w/"))
        return respEtag;
    return respLastModified;
}

bool DownloadWorker::setupCurl(CURLSH *share)
{
    // Never through a link planted at the file's name, and never onto anything but a regular
    // file; a file that is missing is made anew only where allowed, and then exclusively.
    const int fd = mayCreateFile ? platform::createRegularFile(filePath, platform::ExistingFile::Open)
                                 : platform::openRegularFile(filePath, O_RDWR);
    if (fd < 0 || !file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const int err = fd < 0 ? errno : EBADF;
        if (fd >= 0)
            ::close(fd);
        const QString why = QString::fromLocal8Bit(std::strerror(err));
        qWarning().noquote() << "[DownloadWorker] Cannot open file:" << why;
        const bool noSpace = err == ENOSPC || err == EDQUOT;
        setFailure(noSpace ? FailureReason::DiskFull : FailureReason::LocalFile,
                   QStringLiteral("Cannot open file: %1").arg(why));
        return false;
    }
    curl = curl_easy_init();
    if (!curl) {
        file.close();
        setFailure(FailureReason::Network, QStringLiteral("Failed to initialize CURL easy handle"));
        return false;
    }

    if (share)
        curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    if (wholeFromStart) {
        // No Range header: a server that answers ranges wrongly may still send the whole file.
    } else if (rangeEnd >= 1) {
        const QByteArray range = QByteArray::number(rangeStart) + '-' + QByteArray::number(rangeEnd);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
    } else if (rangeStart >= 1) {
        const QByteArray range = QByteArray::number(rangeStart) + '-';
        curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DownloadWorker::writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &DownloadWorker::headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DownloadWorker::progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Redirects are followed by hand (followRedirect), so that credentials stay with their origin.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Under a limit the chunks are smaller, so that the pacer can keep the rate closely; the
    // size is fixed once the transfer has begun.
    const qint64 limit = perWorkerCap(globalSpeedLimit ? globalSpeedLimit->load(std::memory_order_relaxed) : 0,
                                      taskSpeedLimit ? taskSpeedLimit->load(std::memory_order_relaxed) : 0, 1);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, TransferPacer::chunkFor(limit));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(lowSpeedWindowSeconds()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    armRequest();
    applyCaps();
    if (pacer)
        pacer->join(serialNo, globalSpeedLimit, taskSpeedLimit);

    writeBuffer.reserve(int(kWriteChunk + kRecvBufferSize));
    lastProgressMs = nowMs();
    lastArrivalMs = lastProgressMs;
    return true;
}

// URL and request headers of the current hop.
void DownloadWorker::armRequest()
{
    const QByteArray urlBytes = currentUrl.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());

    curl_slist *list = applyForwardedHeaders(curl, cookies, headersJson, sameOrigin(QUrl(currentUrl), originUrl));
    ifRangeSent = false;
    if (ifRangeEnabled && rangeRequested() && !isWeakOrEmptyValidator(httpValidator)) {
        const QByteArray line = "If-Range: " + withoutControlBytes(httpValidator.toUtf8());
        if (curl_slist *grown = curl_slist_append(list, line.constData())) {
            list = grown;
            ifRangeSent = true;
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (headerList)
        curl_slist_free_all(headerList);
    headerList = list;

    statusChecked = false;
    discardBody = false;
    respEtag.clear();
    respLastModified.clear();
    respRetryAfter.clear();
    respContentRange.clear();
    respHasContentRange = false;
    respContentEncoding.clear();
    respLocation.clear();
    respHasLocation = false;
    answerAccepted = false;
    wholeAnswer = false;
    answerEnd = -1;
}

void DownloadWorker::applyCaps()
{
    const qint64 g = globalSpeedLimit ? globalSpeedLimit->load(std::memory_order_relaxed) : 0;
    const qint64 t = taskSpeedLimit ? taskSpeedLimit->load(std::memory_order_relaxed) : 0;
    const int divisor = activeSegments ? std::max(activeSegments->load(std::memory_order_relaxed), 1)
                                       : taskSegmentCount;
    // libcurl's own receive cap is not used: it acts only between its read passes, which
    // read megabytes at a time. The pacer of the transfer thread keeps the limits.
    const qint64 cap = perWorkerCap(g, t, divisor);
    appliedRecvLimit.store(cap, std::memory_order_relaxed);
    // A transfer that cannot resume would only start over from byte 0: slowness alone never
    // ends it (progressCallback watches for silence instead).
    const long low = resumable ? lowSpeedLimitFor(cap) : 0;
    if (low != appliedLowSpeedLimit.load(std::memory_order_relaxed)) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, low);
        appliedLowSpeedLimit.store(low, std::memory_order_relaxed);
    }
}

size_t DownloadWorker::headerCallback(char *data, size_t size, size_t count, void *userData)
{
    auto *w = static_cast<DownloadWorker *>(userData);
    const size_t total = size * count;
    const QByteArray line = QByteArray(data, qsizetype(total)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (an interim 1xx, or the real one) starts: forget the previous headers.
        w->respEtag.clear();
        w->respLastModified.clear();
        w->respRetryAfter.clear();
        w->respContentRange.clear();
        w->respHasContentRange = false;
        w->respContentEncoding.clear();
        w->respLocation.clear();
        w->respHasLocation = false;
        return total;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return total;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "etag")
        w->respEtag = value;
    else if (name == "last-modified")
        w->respLastModified = value;
    else if (name == "retry-after")
        w->respRetryAfter = value;
    else if (name == "content-range") {
        w->respContentRange = value;
        w->respHasContentRange = true;
    } else if (name == "location") {
        w->respLocation = value;
        w->respHasLocation = true;
    } else if (name == "content-encoding") {
        // Several encodings may be listed in one line or in several.
        w->respContentEncoding = w->respContentEncoding.isEmpty() ? value : w->respContentEncoding + ", " + value;
    }
    return total;
}

void DownloadWorker::noteOtherVersion()
{
    qWarning().noquote() << "[DownloadWorker] task" << taskId << "seg" << segmentIndex
                         << "the answer is of another version of the file (ETag" << respEtag << "Last-Modified"
                         << respLastModified << ", ours" << httpValidator << ")";
    setFailure(FailureReason::SourceChanged, QStringLiteral("The file changed on the server"));
}

void DownloadWorker::noteOverrun()
{
    answerRefused = true;
    if (wholeAnswer) {
        // The whole file, longer than the file the ranges were cut from: another file.
        noteOtherSize(-1);
        return;
    }
    refuse(FailureReason::RefusedAnswer, QStringLiteral("The server sent more bytes than the range it announced"));
}

void DownloadWorker::noteOtherSize(qint64 bytes)
{
    qWarning().noquote() << "[DownloadWorker] task" << taskId << "seg" << segmentIndex << "the file on the server is"
                         << (bytes >= 0 ? QString::number(bytes) : QStringLiteral("of another size")) << "bytes, not"
                         << expectedTotal;
    setFailure(FailureReason::SourceChanged, QStringLiteral("The file changed on the server"));
}

void DownloadWorker::takeLearnedValidators()
{
    if (!source || !httpValidator.isEmpty() || !heldLastModified.isEmpty())
        return;
    httpValidator = source->validator();
    heldLastModified = source->lastModified().toUtf8();
}

QByteArray DownloadWorker::answerVersion() const
{
    const QByteArray strong = respValidator();
    return !strong.isEmpty() ? strong : respEtag;
}

bool DownloadWorker::learnAnswerValidators()
{
    if (!source || !httpValidator.isEmpty() || !heldLastModified.isEmpty())
        return true;
    QString learned;
    QString learnedDate;
    source->learnValidators(QString::fromLatin1(withoutControlBytes(answerVersion())),
                            QString::fromLatin1(withoutControlBytes(respLastModified)), &learned, &learnedDate);
    httpValidator = learned;
    heldLastModified = learnedDate.toUtf8();
    return !answerIsOtherVersion();
}

bool DownloadWorker::wholeStreamFromStart() const
{
    if (requestStart != 0 || rangeStart != 0 || initialBytes != 0)
        return false;
    // A stream of unknown size is one open-ended range; one of a known size ends at our end.
    if (expectedTotal < 1)
        return rangeEnd <= 0;
    return rangeEnd >= 1 ? rangeEnd + 1 >= expectedTotal : expectedTotal <= 1;
}

bool DownloadWorker::fromOtherSource()
{
    if (!source)
        return false;
    const QByteArray ours = httpValidator.toUtf8().trimmed();
    StreamSource::Carries carries = StreamSource::Carries::Nothing;
    if (answerIsOtherVersion()) {
        carries = StreamSource::Carries::Other;
    } else {
        const bool tag = isEntityTag(ours) && !respEtag.isEmpty();
        const bool dated = (!heldLastModified.isEmpty() || (!ours.isEmpty() && !isEntityTag(ours)))
            && !respLastModified.isEmpty();
        if (tag || dated)
            carries = StreamSource::Carries::Held;
    }
    if (source->admit(currentUrl, redirects > 0, !ours.isEmpty(), carries))
        return false;
    qWarning().noquote() << "[DownloadWorker] task" << taskId << "seg" << segmentIndex
                         << "the answer comes from another server than the rest of the file (ETag" << respEtag
                         << "Last-Modified" << respLastModified << ", ours" << httpValidator << ")";
    setFailure(FailureReason::OtherSource,
               QStringLiteral("The answer came from another server than the rest of the file"));
    return true;
}

DownloadWorker::Verdict DownloadWorker::refuse(FailureReason why, const QString &text)
{
    qWarning().noquote() << "[DownloadWorker] task" << taskId << "seg" << segmentIndex << "answer refused:" << text;
    setFailure(why, text);
    return Verdict::Refuse;
}

DownloadWorker::Verdict DownloadWorker::judgeAnswer()
{
    statusChecked = true;
    takeLearnedValidators();
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // The body of a redirect (or of another 3xx) never reaches the file; followRedirect()
    // decides about the answer once it has ended.
    if (code >= 300 && code < 400)
        return Verdict::Discard;
    // No encoding was asked for: an encoded body is not the file's bytes.
    const QByteArray encoding = respContentEncoding.trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return refuse(FailureReason::RefusedAnswer,
                      QStringLiteral("The server sent the file encoded (%1) although no encoding was asked for")
                          .arg(QString::fromLatin1(withoutControlBytes(respContentEncoding.trimmed()))));
    }
    if (code == 206)
        return judgePartial();
    if (code == 200)
        return judgeWhole();
    return refuse(FailureReason::RefusedAnswer,
                  QStringLiteral("The server answered HTTP %1 instead of the file's bytes").arg(code));
}

DownloadWorker::Verdict DownloadWorker::judgePartial()
{
    // Bytes of another offset would be stored at ours: refuse a missing or wrong Content-Range
    // (a multipart answer carries none in its headers).
    if (!respHasContentRange || contentRangeStart(respContentRange) != requestStart) {
        return refuse(FailureReason::WrongRange,
                      QStringLiteral("The server answered with a range other than the one requested"));
    }
    const qint64 announcedEnd = contentRangeEnd(respContentRange);
    if (announcedEnd >= requestStart) {
        answerEnd = announcedEnd + 1;
        // A length that disagrees with the announced range: the body is not that range.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        const qint64 announced = answerEnd - requestStart;
        if (length >= 0 && qint64(length) > announced)
            return refuse(FailureReason::RefusedAnswer,
                          QStringLiteral("The server sent more bytes than the range it announced"));
        if (length >= 0 && qint64(length) < announced)
            return refuse(FailureReason::WrongRange,
                          QStringLiteral("The server sent fewer bytes than the range it announced"));
    }
    if (fromOtherSource())
        return Verdict::Refuse;
    // Bytes of another version of the file would be stored beside ours, whether or not the
    // server looked at If-Range.
    if (answerIsOtherVersion()) {
        noteOtherVersion();
        return Verdict::Refuse;
    }
    // A server that sends an ETag sends it with its ranges too: a range without it may be of
    // any version (a mirror behind the same address). A Last-Modified alone is not required.
    if (isEntityTag(httpValidator.toUtf8().trimmed()) && respEtag.isEmpty())
        return refuse(FailureReason::Unverified, QStringLiteral("The server answered a range without the file's ETag"));
    // Without a validator the size is what tells that the file is still ours.
    const qint64 total = contentRangeTotal(respContentRange);
    if (expectedTotal >= 1 && total >= 1 && total != expectedTotal) {
        noteOtherSize(total);
        return Verdict::Refuse;
    }
    if (!learnAnswerValidators()) {
        noteOtherVersion();
        return Verdict::Refuse;
    }
    return Verdict::Accept;
}

DownloadWorker::Verdict DownloadWorker::judgeWhole()
{
    wholeAnswer = true;
    if (expectedTotal >= 1)
        answerEnd = expectedTotal;
    // One stream from byte 0 asked for the whole file, or a range from byte 0 that spans the
    // stream: it is judged by its version and size.
    if (!rangeRequested() || wholeStreamFromStart())
        return judgeWholeFile();
    // Only the place can tell that the file changed or that it ignores ranges.
    if (fromOtherSource())
        return Verdict::Refuse;
    gotWholeFile = true;
    const QByteArray ours = httpValidator.toUtf8();
    const bool strongEtag = !respEtag.isEmpty() && !respEtag.toLower().startsWith("w/");
    validatorMatch = !ours.isEmpty() && ((strongEtag && respEtag == ours) || respLastModified == ours);
    // A request that starts past byte 0 cannot use a whole body; one that starts at 0 can,
    // unless If-Range told us the file is no longer the one we have.
    if (requestStart > 0 || (ifRangeSent && !validatorMatch)) {
        rangeNotHonored = true;
        setFailure(FailureReason::RangeNotHonored,
                   ifRangeSent && !validatorMatch ? QStringLiteral("The file changed on the server")
                                                  : QStringLiteral("The server answered a ranged request with the whole file"));
        return Verdict::Refuse;
    }
    return judgeWholeFile();
}

DownloadWorker::Verdict DownloadWorker::judgeWholeFile()
{
    // The whole stream in one answer while nothing else of it is kept: that answer is the
    // version, wherever it came from and whichever validators it carries.
    const bool wholeVersion = wholeStreamFromStart();
    if (!wholeVersion && fromOtherSource())
        return Verdict::Refuse;
    if (!wholeVersion && answerIsOtherVersion()) {
        noteOtherVersion();
        return Verdict::Refuse;
    }
    // The whole file from byte 0 serves the range only while it is the file the ranges were
    // cut from: one of another length would end as a file of the old size.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    if (expectedTotal >= 1 && length >= 0 && qint64(length) != expectedTotal) {
        noteOtherSize(qint64(length));
        return Verdict::Refuse;
    }
    if (wholeVersion) {
        httpValidator = QString::fromLatin1(withoutControlBytes(answerVersion()));
        heldLastModified = withoutControlBytes(respLastModified);
        if (source)
            source->takeWholeVersion(currentUrl, redirects > 0, httpValidator, QString::fromLatin1(heldLastModified));
        return Verdict::Accept;
    }
    if (!learnAnswerValidators()) {
        noteOtherVersion();
        return Verdict::Refuse;
    }
    return Verdict::Accept;
}

size_t DownloadWorker::writeCallback(char *data, size_t size, size_t count, void *userData)
{
    auto *w = static_cast<DownloadWorker *>(userData);
    const size_t total = size * count;
    if (!w->file.isOpen())
        return 0;
    if (!w->statusChecked) {
        switch (w->judgeAnswer()) {
        case Verdict::Accept:
            w->answerAccepted = true;
            break;
        case Verdict::Discard:
            w->discardBody = true;
            break;
        case Verdict::Refuse:
            return 0;
        }
    }
    if (w->discardBody)
        return total;
    // Over the speed limit: libcurl keeps the chunk and stops reading this connection until
    // the pacer hands the transfer back (DownloadMultiThread unpauses it).
    if (w->pacer && !w->pacer->admit(w->serialNo, qint64(total)))
        return CURL_WRITEFUNC_PAUSE;
    // An answer that runs past its announced end (a 206's range, the whole file's known size)
    // is refused, also when the range it feeds is already full.
    if (w->answerEnd >= 0 && w->writePos + qint64(total) > w->answerEnd) {
        w->noteOverrun();
        return 0;
    }

    qint64 n = qint64(total);
    bool cut = false;
    if (w->rangeEnd > 0) {
        const qint64 remaining = w->rangeEnd + 1 - w->writePos;
        if (remaining <= 0) {
            w->endReached = true;
            return 0;
        }
        if (n > remaining) {
            n = remaining;
            cut = true;
        }
    }

    w->writeBuffer.append(data, qsizetype(n));
    w->writePos += n;
    const bool rangeDone = w->rangeEnd > 0 && w->writePos > w->rangeEnd;

    const qint64 now = nowMs();
    const bool progressDue = now - w->lastProgressMs >= kProgressIntervalMs;
    if (w->writeBuffer.size() >= kWriteChunk || rangeDone || progressDue) {
        if (!w->flushBuffer())
            return 0;
    }
    if (progressDue)
        w->reportProgress(now);

    if (rangeDone) {
        w->endReached = true;
        // An answer that delivered exactly the range ends normally and keeps its connection;
        // one that sends more is cut here.
        return cut ? 0 : total;
    }
    return total;
}

void DownloadWorker::reportProgress(qint64 now)
{
    const qint64 elapsed = std::max<qint64>(now - lastProgressMs, 1);
    const qint64 written = bytesThisRun.load(std::memory_order_relaxed);
    const double bps = double(written - lastProgressBytes) * 1000.0 / double(elapsed);
    emit progress(taskId, segmentIndex, initialBytes + written, bps, runNo);
    lastProgressBytes = written;
    lastProgressMs = now;
}

// Writes the whole buffer at its offset. Bytes that reached the file are counted even when
// the rest fails, so the count never runs ahead of the disk nor behind it.
bool DownloadWorker::flushBuffer()
{
    if (writeBuffer.isEmpty())
        return true;
    const int fd = file.handle();
    const qint64 size = writeBuffer.size();
    const qint64 offset = writePos - size;
    qint64 written = 0;
    int err = 0;
    {
        QMutexLocker locker(fileMutex);
        const char *p = writeBuffer.constData();
        while (written < size) {
            if (fd < 0) {
                err = EBADF;
                break;
            }
            const ssize_t r = ::pwrite(fd, p + written, size_t(size - written), off_t(offset + written));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            if (r == 0) {
                err = EIO;
                break;
            }
            written += r;
        }
    }
    bytesThisRun.fetch_add(written, std::memory_order_release);
    if (written == size) {
        writeBuffer.resize(0); // keeps the capacity for the next chunk
        return true;
    }
    writeBuffer.remove(0, qsizetype(written));

    const qint64 avail = QStorageInfo(filePath).bytesAvailable();
    qWarning().noquote() << QStringLiteral("[DL-DIAG] task ") + QString::number(taskId) + QStringLiteral(" seg ")
            + QString::number(segmentIndex) + QStringLiteral(" WRITE-FAIL seekOk=")
            + (fd >= 0 ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" wrote=")
            + QString::number(fd >= 0 ? written : -1) + QStringLiteral(" expected=") + QString::number(size)
            + QStringLiteral(" atOffset=") + QString::number(offset) + QStringLiteral(" fileErr='")
            + QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral("' avail=") + QString::number(avail);
    const bool noSpace = err == ENOSPC || err == EDQUOT || (avail >= 0 && avail < kDiskFullFreeBytes);
    if (noSpace) {
        setFailure(FailureReason::DiskFull, QStringLiteral("Not enough disk space"));
        if (!diskFullSignalled) {
            diskFullSignalled = true;
            emit diskFull(taskId);
        }
    } else {
        setFailure(FailureReason::LocalFile,
                   QStringLiteral("Cannot write to the file: %1").arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    return false;
}

int DownloadWorker::progressCallback(void *userData, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto *w = static_cast<DownloadWorker *>(userData);
    w->applyCaps();
    if (w->stopFlag.load(std::memory_order_relaxed))
        return 1;
    if (w->pauseFlag.load(std::memory_order_relaxed))
        return 2;
    if (!w->resumable) {
        const qint64 now = nowMs();
        // Waiting for the speed limit is not silence of the server.
        if (dlnow != w->lastBodyCount || (w->pacer && w->pacer->isWaiting(w->serialNo))) {
            w->lastBodyCount = dlnow;
            w->lastArrivalMs = now;
        } else if (now - w->lastArrivalMs >= qint64(lowSpeedWindowSeconds()) * 1000) {
            qWarning().noquote() << "[DownloadWorker] task" << w->taskId << "seg" << w->segmentIndex
                                 << "nothing arrived for" << lowSpeedWindowSeconds() << "s";
            w->setFailure(FailureReason::Stalled,
                          QStringLiteral("Nothing arrived for %1 seconds").arg(lowSpeedWindowSeconds()));
            return 3;
        }
    }
    return 0;
}

DownloadWorker::RedirectStep DownloadWorker::followRedirect(CURLcode result)
{
    if (result != CURLE_OK || !curl)
        return RedirectStep::None;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 300 || code >= 400)
        return RedirectStep::None;
    char *location = nullptr;
    // A redirect that names nowhere to go ends the transfer: asking again gives the same answer.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location || !*location) {
        const QByteArray given = shownLocation(respLocation);
        setFailure(FailureReason::BadRedirect,
                   respHasLocation && !given.isEmpty()
                       ? QStringLiteral("HTTP %1 redirect to an unusable location \"%2\"")
                             .arg(code)
                             .arg(QString::fromUtf8(given))
                       : QStringLiteral("HTTP %1 redirect without a location").arg(code));
        return RedirectStep::Refused;
    }

    const QString next = QString::fromUtf8(location);
    const QUrl from(currentUrl);
    const QUrl to(next);
    if (!to.isValid() || to.host().isEmpty()) {
        setFailure(FailureReason::BadRedirect,
                   QStringLiteral("HTTP %1 redirect to an unusable location \"%2\"")
                       .arg(code)
                       .arg(QString::fromUtf8(shownLocation(respLocation))));
        return RedirectStep::Refused;
    }
    if (!redirectAllowed(from, to)) {
        setFailure(FailureReason::BadUrl,
                   QStringLiteral("Redirect from %1 to %2 refused").arg(from.scheme(), to.scheme().isEmpty()
                                                                                          ? QStringLiteral("?")
                                                                                          : to.scheme()));
        return RedirectStep::Refused;
    }
    if (redirects >= kMaxRedirects) {
        setFailure(FailureReason::TooManyRedirects,
                   QStringLiteral("Too many redirects (more than %1)").arg(kMaxRedirects));
        return RedirectStep::Refused;
    }
    ++redirects;
    currentUrl = next;
    armRequest();
    return RedirectStep::Followed;
}

bool DownloadWorker::continueAfterShortAnswer(CURLcode result)
{
    if (result != CURLE_OK || !curl || endReached || !answerAccepted)
        return false;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code != 206)
        return false;
    // Only an honest answer that delivered every byte its Content-Range announced: one that
    // broke off early is a failure of the connection.
    const qint64 answerEnd = contentRangeEnd(respContentRange);
    if (answerEnd < 0 || answerEnd + 1 != writePos)
        return false;
    const qint64 wanted = rangeEnd > 0 ? rangeEnd + 1 : contentRangeTotal(respContentRange);
    if (wanted < 0 || writePos >= wanted)
        return false;
    const qint64 delivered = writePos - requestStart;
    tinyAnswers = delivered < kTinyAnswerBytes ? tinyAnswers + 1 : 0;
    if (tinyAnswers >= kMaxTinyAnswers) {
        qWarning().noquote() << "[DownloadWorker] task" << taskId << "seg" << segmentIndex << tinyAnswers
                             << "answers in a row brought fewer than" << kTinyAnswerBytes << "bytes each";
        setFailure(FailureReason::TinyAnswers,
                   QStringLiteral("%1 answers in a row brought fewer than %2 KiB each")
                       .arg(tinyAnswers)
                       .arg(kTinyAnswerBytes / 1024));
        return false;
    }
    // The rest of the range, asked for at once on the same connection.
    requestStart = writePos;
    const QByteArray range = QByteArray::number(requestStart) + '-'
        + (rangeEnd > 0 ? QByteArray::number(rangeEnd) : QByteArray());
    curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
    armRequest();
    return true;
}

bool DownloadWorker::transferSucceeded(CURLcode result, QString *error)
{
    // A full range does not make an answer that was found to be another one a success.
    if (answerRefused) {
        *error = failText;
        return false;
    }
    if (endReached)
        return true;
    if (result == CURLE_OK) {
        long code = 0;
        if (curl)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 300 && code < 400) {
            *error = QStringLiteral("HTTP %1 without a usable location").arg(code);
            return false;
        }
        if (reason == FailureReason::TinyAnswers) {
            *error = failText;
            return false;
        }
        // An answer that ended without a body passes the same gate as one with a body.
        if (!statusChecked && curl) {
            if (judgeAnswer() == Verdict::Refuse) {
                *error = failText;
                return false;
            }
            answerAccepted = true;
        }
        // A 206 that ended cleanly before the end of its announced range is not that range.
        if (answerAccepted && !wholeAnswer && answerEnd >= 0 && writePos < answerEnd
            && (rangeEnd <= 0 || writePos <= rangeEnd)) {
            setFailure(FailureReason::WrongRange, QStringLiteral("The server sent fewer bytes than the range it announced"));
            *error = failText;
            return false;
        }
        if (rangeEnd > 0 && writePos <= rangeEnd) {
            *error = QStringLiteral("The connection ended %1 bytes before the end of the range")
                         .arg(rangeEnd + 1 - writePos);
            return false;
        }
        return true;
    }
    *error = QString::fromLocal8Bit(curl_easy_strerror(result));
    return false;
}

bool DownloadWorker::onFinished(bool success, const QString &error, int curlCode)
{
    if (finished)
        return success;
    finished = true;

    // The last buffered bytes go to the file; syncs are the engine's, on its I/O thread.
    if (file.isOpen())
        flushBuffer();
    QString errorText = error;
    if (success && !writeBuffer.isEmpty()) {
        // The last bytes of an open-ended answer could not be written: not a success.
        success = false;
        curlCode = CURLE_WRITE_ERROR;
        errorText = QString::fromLocal8Bit(curl_easy_strerror(CURLE_WRITE_ERROR));
    }
    // An ended worker holds no buffer: the engine may keep it for its counts.
    writeBuffer = QByteArray();

    if (curl) {
        curl_off_t length = -1;
        // Only the length of an answer whose body was taken tells the file's size; an error
        // page or a redirect says nothing about it.
        if (answerAccepted && curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK
            && length > 0)
            contentLength = length;
        long code = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
            httpStatus = code;
        retryAfter = ::retryAfterSeconds(respRetryAfter);
        // The connection closed before the body reached the length its headers announced (a
        // 206 starts where it was asked to, a 200 at byte 0). Whether it breaks off so every
        // time, the engine tells from the range's earlier answers.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced < 0)
            announced = -1;
        lastAnnounced = qint64(announced);
        if (!success && curlCode == CURLE_PARTIAL_FILE && (code == 200 || code == 206) && !answerRefused
            && announced >= 0) {
            const qint64 end = (code == 206 ? requestStart : 0) + qint64(announced);
            if (writePos < end) {
                cutAt = writePos;
                cutEnd = end;
            }
        }
    }

    // A whole file that ended cleanly before the size we know is another, shorter file.
    if (!success && curlCode == CURLE_OK && wholeAnswer && expectedTotal >= 1 && writePos < expectedTotal)
        noteOtherSize(writePos);
    // A range the file does not hold says the file changed only when the place says so.
    if (!success && curlCode == CURLE_HTTP_RETURNED_ERROR && httpStatus == 416 && source
        && !source->fromPlace(currentUrl, redirects > 0)) {
        qWarning().noquote() << "[DownloadWorker] task" << taskId << "seg" << segmentIndex
                             << "HTTP 416 from another server than the rest of the file";
        setFailure(FailureReason::OtherSource,
                   QStringLiteral("The answer came from another server than the rest of the file"));
    }

    if (success) {
        reason = FailureReason::None;
        failText.clear();
    } else {
        FailureReason why = FailureReason::Network;
        switch (curlCode) {
        case -1:
            why = FailureReason::Stopped; // cancelled or thread stopped; set-up failures are set already
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            why = FailureReason::Stopped;
            break;
        case CURLE_WRITE_ERROR:
            why = FailureReason::LocalFile; // the write callback names the exact cause
            break;
        case CURLE_HTTP_RETURNED_ERROR:
            why = FailureReason::HttpStatus;
            break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            why = FailureReason::BadUrl;
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            why = FailureReason::TooManyRedirects;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CACERT_BADFILE:
            why = FailureReason::TlsVerification;
            break;
        case CURLE_OK: {
            long code = httpStatus;
            why = (code >= 300 && code < 400) ? FailureReason::HttpStatus : FailureReason::Network;
            break;
        }
        default:
            why = FailureReason::Network;
            break;
        }
        // A refused body, a failed write, a refused redirect or a set-up failure was named
        // where it happened; a stop request wins over an error that it caused.
        if ((stopFlag.load(std::memory_order_relaxed) || pauseFlag.load(std::memory_order_relaxed))
            && (curlCode == CURLE_ABORTED_BY_CALLBACK || curlCode == -1)) {
            reason = FailureReason::Stopped;
            failText = errorText;
        } else {
            setFailure(why, errorText);
        }
    }

    if (curl) {
        if (!success) {
            long osErrno = 0;
            long httpVersion = 0;
            long sslVerify = 0;
            curl_off_t connectUs = 0;
            curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
            curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &httpVersion);
            curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &sslVerify);
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectUs);
            const char *why = QMetaEnum::fromType<FailureReason>().valueToKey(int(reason));
            qWarning().noquote() << QStringLiteral("[DL-DIAG] task ") + QString::number(taskId)
                    + QStringLiteral(" seg ") + QString::number(segmentIndex) + QStringLiteral(" FAIL err='") + errorText
                    + QStringLiteral("' http=") + QString::number(httpStatus)
                    + QStringLiteral(" osErrno=") + QString::number(osErrno)
                    + QStringLiteral(" httpVer=") + QString::number(httpVersion)
                    + QStringLiteral(" sslVerify=") + QString::number(sslVerify)
                    + QStringLiteral(" connectedInUs=") + QString::number(qlonglong(connectUs))
                    + QStringLiteral(" bytesThisRun=") + QString::number(bytesThisRun.load(std::memory_order_relaxed))
                    + QStringLiteral(" offset=") + QString::number(writePos)
                    + QStringLiteral(" rangeNotHonored=") + (rangeNotHonored ? QStringLiteral("true") : QStringLiteral("false"))
                    + QStringLiteral(" reason=") + QLatin1String(why ? why : "?");
        }
        curl_easy_cleanup(curl);
        curl = nullptr;
    }
    if (headerList) {
        curl_slist_free_all(headerList);
        headerList = nullptr;
    }
    if (activeSegments)
        activeSegments->fetch_sub(1, std::memory_order_acq_rel);
    if (pacer)
        pacer->leave(serialNo);
    if (file.isOpen()) {
        // The finished range goes to the disk while the other transfers run: the sync before
        // the file gets its final name then finds little left to write.
        if (success && writePos > rangeStart)
            platform::startWriteback(file.handle(), rangeStart, writePos - rangeStart);
        file.close();
    }

    emit progress(taskId, segmentIndex, initialBytes + bytesThisRun.load(std::memory_order_relaxed), 0.0, runNo);
    return success;
}
