#pragma once
// The small facade the application owns: starts and stops the intercept server on the local
// port and re-emits its signals (urlReceived becomes urlIntercepted).

#include "extractionservice.h"
#include "interceptserver.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>


class NativeHost : public QObject
{
    Q_OBJECT

public:
    explicit NativeHost(QObject *parent = nullptr);

    // Listens on 127.0.0.1 at `port` (17832 unless the test-only override TOVARO_INTERCEPT_PORT
    // names another; 0 picks a free one). True when listening, also when it already was.
    bool start(quint16 port = defaultPort());
    // Closes the listener and lets the server go; a later start begins afresh.
    void stop();
    void setPlaylistWizardOpen(bool open);

    // Kept and given to every server start() creates.
    void setExtractorAccess(ExtractorAccess access);
    void setVersionInfo(const QString &version, const QString &build);

    InterceptServer *server() const { return m_server; }
    // The port listened on, or 0 while stopped.
    quint16 port() const;

    static quint16 defaultPort();

signals:
    void urlIntercepted(const QString &url, const QString &filename, qlonglong sizeHint, const QString &cookies,
                        const QString &headersJson, const QString &mediaType, const QString &audioUrl);
    void showRequested();
    void clipRequested(const QString &url);
    void argumentsReceived(const QStringList &args);
    void extensionDetected(const QString &id);

private:
    QPointer<InterceptServer> m_server;
    ExtractorAccess m_extractorAccess;
    QString m_version;
    QString m_build;
};
