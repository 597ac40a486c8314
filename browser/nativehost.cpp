/*
 * Runs at most one InterceptServer at a time and passes its signals on as this object's own, so
 * receivers connect once and stay connected when the server is replaced. Extractor access and
 * version are stored here first and copied into each new server, so they may be set before or
 * after start().
 */
#include "nativehost.h"

#include "interceptserver.h"
#include "localport.h"

#include <QDebug>

NativeHost::NativeHost(QObject *parent) : QObject(parent) {}

quint16 NativeHost::defaultPort()
{
    return localport::interceptPort();
}

bool NativeHost::start(quint16 port)
{
    if (m_server)
        return true;
    auto *server = new InterceptServer(this);
    m_server = server;
    connect(server, &InterceptServer::urlReceived, this, &NativeHost::urlIntercepted);
    connect(server, &InterceptServer::showRequested, this, &NativeHost::showRequested);
    connect(server, &InterceptServer::clipRequested, this, &NativeHost::clipRequested);
    connect(server, &InterceptServer::argumentsReceived, this, &NativeHost::argumentsReceived);
    connect(server, &InterceptServer::extensionDetected, this, &NativeHost::extensionDetected);
    // Access and version go in before listening, so the first request already finds them.
    server->extractionService()->setAccess(m_extractorAccess);
    if (!m_version.isEmpty())
        server->setVersionInfo(m_version, m_build);
    // Browsers open many short connections at once; the default backlog of 50 makes some of
    // them wait a whole SYN retry.
    server->setListenBacklogSize(1024);
    if (!server->listenOnLoopback(port)) {
        qWarning().nospace().noquote() << "[NativeHost] listen failed: \"" << server->errorString() << "\"";
        // Deletion waits for the event loop, but the pointer is cleared now, so another start()
        // can build a fresh server at once.
        server->deleteLater();
        m_server = nullptr;
        return false;
    }
    qInfo().nospace() << "[NativeHost] listening on 127.0.0.1:" << server->serverPort();
    return true;
}

void NativeHost::stop()
{
    if (!m_server)
        return;
    // Closing first frees the port right away; the object itself lives until the event loop
    // deletes it.
    m_server->stopListening();
    m_server->deleteLater();
    m_server = nullptr;
}

void NativeHost::setPlaylistWizardOpen(bool open)
{
    // Not stored: a value given while stopped is dropped, and a new server begins with false.
    if (m_server)
        m_server->setPlaylistWizardOpen(open);
}

void NativeHost::setExtractorAccess(ExtractorAccess access)
{
    m_extractorAccess = std::move(access);
    if (m_server)
        m_server->extractionService()->setAccess(m_extractorAccess);
}

void NativeHost::setVersionInfo(const QString &version, const QString &build)
{
    m_version = version;
    m_build = build;
    if (m_server)
        m_server->setVersionInfo(version, build);
}

quint16 NativeHost::port() const
{
    return m_server ? m_server->serverPort() : 0;
}
