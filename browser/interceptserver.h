#pragma once
// The listener of the local port. Every connection speaks one of two forms, chosen by its
// first bytes: the HTTP form of the browser extensions (one request, one answer, closed) and
// the line form of the native-messaging bridge and of command lines (JSON lines, one
// acknowledgement per batch, kept open). Only loopback peers of this user are accepted, at
// most 128 connections are kept, and a connection that stays incomplete or silent too long
// is closed. When the limit is reached, the oldest connection that is idle or has sent only
// part of a request gives way, but only once it has been kept a few seconds: clients connect
// first and write a moment later, and one that has not had its chance is never pushed out.
// A connection whose request is complete is never pushed out either, and newcomers wait
// (unread, as descriptors) while no kept connection may give way. Connections are accepted,
// and their peers checked, by a thread of their own the moment they arrive
// (ConnectionAcceptor); everything else runs on the thread that owns the server (the GUI
// thread).

#include "connectionacceptor.h"
#include "extractionservice.h"
#include "interceptprotocol.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

class InterceptServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxConnections = 128;
        int httpRequestMs = 10000; // an HTTP request must be complete this long after accept
        int lineIdleMs = 30000;    // a line-form connection may stay silent this long
        int evictionGraceMs = 3000; // a kept connection cannot be pushed out before this age
    };

    explicit InterceptServer(QObject *parent = nullptr);
    ~InterceptServer() override;

    // Listens on 127.0.0.1 at `port` (0: a free one) and accepts on the acceptor's thread
    // from then on. A server that only listen()s accepts on its own thread, in
    // incomingConnection(), with the same checks.
    bool listenOnLoopback(quint16 port);
    // Stops accepting and closes the listener.
    void stopListening();

    // Whether the playlist import dialog is visible ("/playlist_state").
    void setPlaylistWizardOpen(bool open) { m_playlistWizardOpen = open; }
    bool playlistWizardOpen() const { return m_playlistWizardOpen; }
    // The version and build number "/ping" reports.
    void setVersionInfo(const QString &version, const QString &build);

    void setLimits(const Limits &limits);
    Limits limits() const { return m_limits; }
    // Milliseconds of a monotonic clock for the time limits (nullptr: the real one).
    void setClock(std::function<qint64()> clock);
    // Who owns a connection's peer (nullptr: the kernel's answer). For tests.
    void setOwnerLookup(ConnectionAcceptor::OwnerLookup lookup);
    // Connections the acceptor's thread has accepted so far, readable from any thread.
    int acceptedByAcceptor() const { return m_acceptor.acceptedCount(); }

    ExtractionService *extractionService() const { return m_extraction; }
    void startExtractionForSocket(QTcpSocket *socket, const QString &url, const QString &cookies,
                                  const QByteArray &allowOrigin);

    // Connections counted against the limit (reading, or waiting for the extraction service).
    int connectionCount() const { return int(m_connections.size()); }
    // Connections refused at accept for their peer (another machine, another user, unknown).
    int refusedPeerCount() const { return m_refusedPeers; }
    // Connections accepted and not kept yet, for want of room (here or still in the acceptor).
    int waitingCount() const { return int(m_waiting.size()) + m_acceptor.waitingCount(); }
    // Kept connections closed to make room for newer ones.
    int evictedCount() const { return m_evicted; }

    // Writes one HTTP answer and closes the connection. Used by the routes and the extraction
    // service; the connection no longer counts afterwards.
    void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &allowOrigin);

signals:
    void urlReceived(const QString &url, const QString &filename, qlonglong sizeHint, const QString &cookies,
                     const QString &headersJson, const QString &mediaType, const QString &audioUrl);
    void showRequested();
    void clipRequested(const QString &url);
    void argumentsReceived(const QStringList &args);
    void extensionDetected(const QString &id);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void onReadyRead();
    void onDisconnected();

private:
    struct Connection
    {
        intercept::ConnectionReader reader;
        qint64 acceptedAtMs = 0;
        qint64 lastReadAtMs = 0;
        // The order of adoption: many connections are adopted within one millisecond.
        quint64 serial = 0;
        bool extraction = false; // handed to the extraction service
        bool busy = false;       // a request or batch waits for, or is in, its emission
    };

    qint64 now() const;
    void takeArrivals();
    void countRefused(int ownerUnknown, int other);
    void adoptWaiting();
    void scheduleAdoptWaiting();
    void adopt(qintptr socketDescriptor);
    bool makeRoom();
    void process(QTcpSocket *socket, const QByteArray &pulled = {});
    void dispatchRequest(const QPointer<QTcpSocket> &socket, const intercept::HttpDecision &d);
    void dispatchActions(const QPointer<QTcpSocket> &socket, const QList<intercept::LineAction> &actions);
    void drop(QTcpSocket *socket);
    void forget(const QObject *socket);
    void sweep();
    void armSweep();

    QHash<const QObject *, Connection> m_connections;
    QHash<const QObject *, qint64> m_closing; // answered sockets waiting for their close
    QList<qintptr> m_waiting;                  // accepted, not adopted yet: no room for them
    bool m_arrivalsUntaken = false;            // the acceptor has more, not taken while some wait
    bool m_adoptScheduled = false;
    bool m_playlistWizardOpen = false;
    QByteArray m_pingBody;
    Limits m_limits;
    std::function<qint64()> m_clock;
    QTimer m_sweepTimer;
    QTimer m_graceTimer; // the next kept connection that may give way comes of age
    qint64 m_lastOwnerWarningMs = 0;
    bool m_ownerWarned = false;
    int m_refusedPeers = 0;
    int m_evicted = 0;
    quint64 m_adopted = 0; // connections adopted so far: each one's serial
    ExtractionService *m_extraction = nullptr;
    ConnectionAcceptor::OwnerLookup m_ownerLookup;
    ConnectionAcceptor m_acceptor;
};
