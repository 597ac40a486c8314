#pragma once
// The download of an update archive into one file, with pause, resume (a "Range" request from
// the bytes on disk) and cancel. The archive's SHA-256 is computed as the bytes are written,
// so finishing never reads the file back; the result is compared with the digest of the
// verified manifest.
//
// States: idle → running (a request and an open file) → paused (the file stays open, no
// request) → running again on resume → idle when it ends. Every end is reported once through
// finished(); a download that ends without a verified archive (failed, cancelled, or still
// running or paused when this object is destroyed) leaves no file.

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;

namespace platform {
class Sha256;
}

namespace services {

class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Verified,       // the archive is complete and its digest is the expected one
        Cancelled,      // cancel() while running or paused, or a running one replaced by start()
        CreateFailed,   // the archive file could not be created
        ReopenFailed,   // the partial archive could not be opened again on resume
        NetworkFailed,  // a transfer error or an HTTP error status (or the file could not be written)
        ReadBackFailed, // the file on disk does not hold what was received
        DigestMismatch, // another digest, or none expected
    };
    Q_ENUM(Outcome)

    // `network` gives the shared access manager (created on first use by its owner).
    explicit UpdateDownload(std::function<QNetworkAccessManager *()> network, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // Ends an earlier download (a running one reports Cancelled, a paused one is dropped
    // silently), deletes `archivePath` and starts a fresh download of `url` into it.
    // `expectedSha256` is compared without regard to case.
    void start(const QUrl &url, const QString &archivePath, const QString &expectedSha256);
    // Nothing unless running and not paused.
    void pause();
    // Nothing unless paused.
    void resume();
    // Ends a running or paused download (reported as Cancelled) and deletes its file.
    void cancel();

    bool isPaused() const { return m_paused; }
    bool isActive() const { return m_reply || m_paused; }
    QString archivePath() const { return m_archivePath; }

signals:
    // 0 to 100, against the first total size reported since the download began; sent when
    // the figure changes.
    void progress(int percent);
    void pausedChanged();
    // `sha256` is the lower-case hexadecimal digest of the received archive (empty when the
    // download did not complete).
    void finished(services::UpdateDownload::Outcome outcome, const QString &sha256);

private:
    void sendRequest();
    void onProgress(QNetworkReply *reply, qint64 received, qint64 total);
    void onReadyRead(QNetworkReply *reply);
    void onFinished(QNetworkReply *reply);
    void reportProgress(qint64 bytes);
    // Appends everything the reply holds to the file and the digest; false on a write error.
    bool drain(QNetworkReply *reply);
    void detachReply();
    // Closes the file and deletes the archive.
    void discardFile();
    bool openFile(bool append);
    void setPaused(bool paused);
    void fail(Outcome outcome);

    std::function<QNetworkAccessManager *()> m_network;
    QUrl m_url;
    QString m_archivePath;
    QString m_expected;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<platform::Sha256> m_hash;
    qint64 m_written = 0;     // bytes in the file and in the digest
    qint64 m_resumeOffset = 0;
    qint64 m_requestStart = 0; // m_written when the current request was sent
    qint64 m_totalBytes = 0;
    int m_lastPercent = -1;
    bool m_paused = false;
};

} // namespace services
