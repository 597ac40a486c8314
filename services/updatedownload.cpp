/*
 * Streams an archive from the network into a file while hashing it, and keeps the file only when
 * the digest matches. start and resume open the file and call sendRequest, whose reply signals
 * lead to onReadyRead and finally onFinished; both pass the data through drain. m_reply marks the
 * running request, and signals of another reply are ignored. m_file marks an unfinished archive,
 * so discardFile deletes nothing once a finished download has released it. File, digest and
 * m_written must advance together, because a resume continues all three from the same byte.
 */
#include "updatedownload.h"

#include "platform.h"
#include "serviceaddresses.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace services {

namespace {

constexpr qint64 kReadBufferBytes = 512 * 1024;

// Opens the archive without following a link: a new file (any old one removed first) or, to
// append, the existing regular file. -1 on failure.
int openArchive(const QString &path, bool append)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return -1;
    if (!append) {
        // Removes a link itself, not its target. A file that was not there is no error.
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return -1;
        // O_EXCL makes the call fail if something appears at the path after the unlink, and 0600
        // limits the new file to its owner.
        return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the answer is about the very file that
    // will be written.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

UpdateDownload::UpdateDownload(std::function<QNetworkAccessManager *()> network, QObject *parent)
    : QObject(parent)
    , m_network(std::move(network))
    , m_hash(std::make_unique<platform::Sha256>())
{
}

UpdateDownload::~UpdateDownload()
{
    // A download still running or paused (the program quits) leaves no partial archive.
    detachReply();
    discardFile();
}

void UpdateDownload::start(const QUrl &url, const QString &archivePath, const QString &expectedSha256)
{
    m_paused = false;
    emit pausedChanged();
    if (m_reply) {
        detachReply();
        discardFile();
        emit finished(Outcome::Cancelled, QString());
    } else {
        // A paused download has no reply but still holds its file. It must go before m_archivePath
        // changes, since discardFile deletes by that path.
        discardFile();
    }

    m_url = url;
    m_archivePath = archivePath;
    m_expected = expectedSha256.trimmed().toLower();
    m_written = 0;
    m_resumeOffset = 0;
    m_totalBytes = 0;
    // With -1 even 0 percent counts as a change and is reported.
    m_lastPercent = -1;
    m_hash->reset();
    if (!openFile(false)) {
        emit finished(Outcome::CreateFailed, QString());
        return;
    }
    sendRequest();
}

void UpdateDownload::pause()
{
    if (!m_reply || m_paused)
        return;
    setPaused(true);
    QNetworkReply *reply = m_reply;
    // Takes over the bytes already received before the request is aborted; they would otherwise
    // have to be fetched again.
    const bool wrote = drain(reply);
    detachReply();
    if (!wrote || !m_file->flush()) {
        setPaused(false);
        fail(Outcome::NetworkFailed);
        return;
    }
    m_resumeOffset = m_file->size();
}

void UpdateDownload::resume()
{
    if (!m_paused || !m_file)
        return;
    setPaused(false);
    m_file.reset();
    // openFile has already released m_file, so discardFile would do nothing and the archive is
    // removed directly.
    if (!openFile(true)) {
        // The download ends here: its partial archive goes too.
        QFile::remove(m_archivePath);
        emit finished(Outcome::ReopenFailed, QString());
        return;
    }
    m_resumeOffset = m_file->size();
    if (m_resumeOffset != m_written) {
        // Something else changed the file while it was paused: it no longer matches the digest.
        fail(Outcome::ReopenFailed);
        return;
    }
    sendRequest();
}

void UpdateDownload::cancel()
{
    // Read first, because the lines below clear both the paused flag and the reply that isActive
    // looks at. An idle cancel thus reports no end.
    const bool active = isActive();
    m_paused = false;
    emit pausedChanged();
    m_resumeOffset = 0;
    m_totalBytes = 0;
    detachReply();
    discardFile();
    if (active)
        emit finished(Outcome::Cancelled, QString());
}

void UpdateDownload::sendRequest()
{
    if (m_url.isEmpty() || !m_file)
        return;
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QLatin1String(ServiceUserAgent));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The bytes as stored: a compressed answer would break the length check and the resume.
    request.setRawHeader("Accept-Encoding", "identity");
    // Offsets count from 0: with 1000 bytes on disk, "bytes=1000-" asks for the 1001st byte
    // onward.
    if (m_resumeOffset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeOffset) + '-');
    QNetworkReply *reply = m_network()->get(request);
    // Small pieces: each is written and hashed on this thread as it arrives, so no piece (and
    // not the last one) keeps the event loop busy for long.
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    m_requestStart = m_written;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) { onProgress(reply, received, total); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void UpdateDownload::onProgress(QNetworkReply *reply, qint64 received, qint64 total)
{
    if (reply != m_reply || m_paused)
        return;
    // The first total is kept, because the answer to a resumed request announces only the rest.
    // For 1000 bytes resumed at 400, 200 received count as 600, which is 60 percent.
    if (total > 0 && m_totalBytes <= 0)
        m_totalBytes = total;
    reportProgress(received + m_resumeOffset);
}

void UpdateDownload::onReadyRead(QNetworkReply *reply)
{
    if (reply != m_reply || m_paused)
        return;
    // The network layer reports progress at most every 100 ms; the bytes written are the
    // current figure (the first answer's length is the total when no report came yet).
    if (m_totalBytes <= 0 && m_resumeOffset == 0)
        m_totalBytes = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (!drain(reply)) {
        detachReply();
        fail(Outcome::NetworkFailed);
        return;
    }
    reportProgress(m_written);
}

void UpdateDownload::reportProgress(qint64 bytes)
{
    if (m_totalBytes <= 0)
        return;
    // The division rounds down, so 999 of 1000 bytes show 99, and 100 appears only when all bytes
    // are counted.
    const int percent = int(qBound(qint64(0), bytes * 100 / m_totalBytes, qint64(100)));
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    emit progress(percent);
}

void UpdateDownload::onFinished(QNetworkReply *reply)
{
    if (reply != m_reply)
        return;
    // Cleared before any outcome is emitted, so isActive() is already false for whoever handles
    // finished().
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    // Fetches what arrived since the last readyRead; without it the end of the archive could be
    // missing.
    const bool wrote = drain(reply);
    const QNetworkReply::NetworkError error = reply->error();
    // A connection closed before the announced length is a broken transfer too.
    bool ok = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // The announced length covers this request alone: started at 600 and ending at 1000, it must
    // be 400. Without the header the check is skipped.
    const bool truncated = ok && announced >= 0 && m_written - m_requestStart != announced;
    if (error != QNetworkReply::NoError || !wrote || truncated || !m_file->flush()) {
        fail(error == QNetworkReply::OperationCanceledError ? Outcome::Cancelled : Outcome::NetworkFailed);
        return;
    }
    const qint64 onDisk = m_file->size();
    m_file.reset();
    // m_file is already released, so this and the mismatch below remove the archive by path.
    if (onDisk != m_written) {
        QFile::remove(m_archivePath);
        emit finished(Outcome::ReadBackFailed, QString());
        return;
    }
    const QString digest = QString::fromLatin1(m_hash->result().toHex());
    // An empty expected digest never verifies; the archive is then deleted like a mismatch.
    if (!m_expected.isEmpty() && digest == m_expected) {
        emit finished(Outcome::Verified, digest);
        return;
    }
    QFile::remove(m_archivePath);
    emit finished(Outcome::DigestMismatch, digest);
}

bool UpdateDownload::drain(QNetworkReply *reply)
{
    if (!m_file)
        return false;
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return true;
    // A short write returns before the digest and the count move on, so neither includes bytes the
    // file lacks.
    if (m_file->write(data) != data.size())
        return false;
    m_hash->add(data);
    m_written += data.size();
    return true;
}

void UpdateDownload::detachReply()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    // abort() emits finished() at once. Without the disconnect and the cleared m_reply, onFinished
    // would report a deliberate stop as an ended download.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void UpdateDownload::discardFile()
{
    if (!m_file)
        return;
    m_file.reset();
    QFile::remove(m_archivePath);
}

bool UpdateDownload::openFile(bool append)
{
    m_file.reset();
    const int fd = openArchive(m_archivePath, append);
    if (fd < 0)
        return false;
    auto file = std::make_unique<QFile>();
    const QIODevice::OpenMode mode = append ? (QIODevice::WriteOnly | QIODevice::Append) : QIODevice::WriteOnly;
    // QFile closes the descriptor only after a successful open; until then it belongs to this
    // function, which closes it on failure.
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    m_file = std::move(file);
    return true;
}

void UpdateDownload::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    emit pausedChanged();
}

// The partial file is deleted before the signal, so a handler that starts a new download does not
// lose its fresh archive. Callers end the request first.
void UpdateDownload::fail(Outcome outcome)
{
    discardFile();
    emit finished(outcome, QString());
}

} // namespace services
