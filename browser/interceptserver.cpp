#include "interceptserver.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

using namespace intercept;

namespace {

// How much a socket buffers before it stops reading from the kernel; the reader's own caps
// are checked on what it takes from there.
constexpr qint64 kSocketReadBuffer = 1024 * 1024;
constexpr qint64 kOwnerWarningIntervalMs = 60000;

// Reads, without waiting, up to `limit` bytes that the kernel holds for a connection and its
// socket has not read yet. The peer's end and errors are left for the socket to notice.
QByteArray readWaitingBytes(const QTcpSocket *socket, qint64 limit)
{
    QByteArray data;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return data;
    char chunk[16384];
    while (data.size() < limit) {
        const auto want = size_t(qMin<qint64>(qint64(sizeof chunk), limit - data.size()));
        const ssize_t got = ::recv(int(descriptor), chunk, want, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(chunk, qsizetype(got));
    }
    return data;
}

} // namespace

InterceptServer::InterceptServer(QObject *parent)
    : QTcpServer(parent)
    , m_pingBody(pingBody(QStringLiteral(TOVARO_VERSION_TEXT), QStringLiteral(TOVARO_BUILD_NUMBER)))
    , m_extraction(new ExtractionService(this))
    , m_acceptor([this] { QMetaObject::invokeMethod(this, &InterceptServer::takeArrivals, Qt::QueuedConnection); })
{
    m_sweepTimer.setSingleShot(false);
    connect(&m_sweepTimer, &QTimer::timeout, this, &InterceptServer::sweep);
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, &InterceptServer::adoptWaiting);
    // Running out of descriptors makes the listener pause; it tries again shortly.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        QTimer::singleShot(100, this, [this] {
            if (m_waiting.isEmpty())
                resumeAccepting();
        });
    });
}

InterceptServer::~InterceptServer()
{
    // Nothing more is accepted; connections accepted and not yet taken are closed.
    m_acceptor.stop();
    // The extraction service goes first, while the server it answers through is whole. The
    // sockets are children and go with the server; nothing of theirs may call back.
    delete m_extraction;
    m_extraction = nullptr;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        const_cast<QObject *>(it.key())->disconnect(this);
    for (auto it = m_closing.cbegin(); it != m_closing.cend(); ++it)
        const_cast<QObject *>(it.key())->disconnect(this);
    for (qintptr descriptor : std::as_const(m_waiting))
        ConnectionAcceptor::refuse(descriptor);
}

bool InterceptServer::listenOnLoopback(quint16 port)
{
    if (!listen(QHostAddress::LocalHost, port))
        return false;
    // From here on the acceptor's thread takes every connection; without it (no thread could
    // be started) the server accepts on its own thread as a plain one does.
    pauseAccepting();
    if (!m_acceptor.start(socketDescriptor()))
        resumeAccepting();
    return true;
}

void InterceptServer::stopListening()
{
    m_acceptor.stop();
    close();
    for (qintptr descriptor : std::as_const(m_waiting))
        ConnectionAcceptor::refuse(descriptor);
    m_waiting.clear();
    m_arrivalsUntaken = false;
}

void InterceptServer::setOwnerLookup(ConnectionAcceptor::OwnerLookup lookup)
{
    m_ownerLookup = lookup;
    m_acceptor.setOwnerLookup(std::move(lookup));
}

void InterceptServer::setVersionInfo(const QString &version, const QString &build)
{
    m_pingBody = pingBody(version, build);
}

void InterceptServer::setLimits(const Limits &limits)
{
    m_limits = limits;
    if (m_sweepTimer.isActive())
        armSweep();
    scheduleAdoptWaiting();
}

void InterceptServer::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

qint64 InterceptServer::now() const
{
    return m_clock ? m_clock() : monotonicMs();
}

void InterceptServer::startExtractionForSocket(QTcpSocket *socket, const QString &url, const QString &cookies,
                                               const QByteArray &allowOrigin)
{
    m_extraction->startExtractionForSocket(socket, url, cookies, allowOrigin);
}

void InterceptServer::countRefused(int ownerUnknown, int other)
{
    m_refusedPeers += ownerUnknown + other;
    if (ownerUnknown == 0)
        return;
    const qint64 t = now();
    if (!m_ownerWarned || t - m_lastOwnerWarningMs >= kOwnerWarningIntervalMs) {
        m_ownerWarned = true;
        m_lastOwnerWarningMs = t;
        qWarning() << "[InterceptServer] Rejected: peer owner unknown";
    }
}

void InterceptServer::takeArrivals()
{
    if (!m_waiting.isEmpty()) {
        // Taken once those are in. Meanwhile the acceptor keeps them, and stops accepting
        // when it holds its maximum, so descriptors never pile up without bound.
        m_arrivalsUntaken = true;
        return;
    }
    ConnectionAcceptor::Arrivals arrivals = m_acceptor.take();
    countRefused(arrivals.refusedOwnerUnknown, arrivals.refusedOther);
    m_waiting = std::move(arrivals.accepted);
    adoptWaiting();
}

void InterceptServer::adoptWaiting()
{
    while (!m_waiting.isEmpty()) {
        if (!makeRoom()) {
            // Every kept connection is being served: the next answer makes room.
            if (!m_acceptor.isRunning())
                pauseAccepting();
            return;
        }
        adopt(m_waiting.takeFirst());
    }
    if (!m_acceptor.isRunning()) {
        if (isListening())
            resumeAccepting();
        return;
    }
    if (m_arrivalsUntaken) {
        m_arrivalsUntaken = false;
        takeArrivals();
    }
}

void InterceptServer::scheduleAdoptWaiting()
{
    if (m_waiting.isEmpty() || m_adoptScheduled)
        return;
    m_adoptScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_adoptScheduled = false;
            adoptWaiting();
        },
        Qt::QueuedConnection);
}

void InterceptServer::incomingConnection(qintptr socketDescriptor)
{
    // Another machine, another user, or an owner the kernel cannot name: refused before it
    // counts, so such peers never push ours out.
    const ConnectionAcceptor::Verdict verdict = ConnectionAcceptor::check(socketDescriptor, m_ownerLookup);
    if (verdict != ConnectionAcceptor::Verdict::Accepted) {
        ConnectionAcceptor::refuse(socketDescriptor);
        countRefused(verdict == ConnectionAcceptor::Verdict::OwnerUnknown ? 1 : 0,
                     verdict == ConnectionAcceptor::Verdict::OwnerUnknown ? 0 : 1);
        return;
    }
    m_waiting.append(socketDescriptor);
    adoptWaiting();
}

void InterceptServer::adopt(qintptr socketDescriptor)
{
    // The caller has made room for it.
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(int(socketDescriptor));
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(kSocketReadBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &InterceptServer::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &InterceptServer::onDisconnected);
    connect(socket, &QObject::destroyed, this, &InterceptServer::forget);
    Connection &c = m_connections[socket];
    c.acceptedAtMs = c.lastReadAtMs = now();
    c.serial = ++m_adopted;
    armSweep();
    // What the peer sent before it was adopted is read at once: a complete request is known as
    // such before room is made for anyone else.
    process(socket, readWaitingBytes(socket, kSocketReadBuffer));
}

bool InterceptServer::makeRoom()
{
    while (m_connections.size() >= m_limits.maxConnections) {
        // The oldest connection that is idle or has sent part of a request gives way, once it
        // has been kept for the grace period: a client that connected a moment ago may not
        // have written yet. Those being served (a complete request or batch) are kept, and so
        // are those waiting for the extraction service, which are bounded there.
        const qint64 t = now();
        QTcpSocket *oldest = nullptr;
        quint64 oldestSerial = 0;
        std::optional<qint64> nextOfAge; // when the first one kept back by its age may give way
        for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
            if (it->extraction || it->busy || !it->reader.isReading())
                continue;
            if (t - it->acceptedAtMs < m_limits.evictionGraceMs) {
                const qint64 ofAge = it->acceptedAtMs + m_limits.evictionGraceMs;
                nextOfAge = nextOfAge ? qMin(*nextOfAge, ofAge) : ofAge;
                continue;
            }
            if (!oldest || it->serial < oldestSerial) {
                oldest = static_cast<QTcpSocket *>(const_cast<QObject *>(it.key()));
                oldestSerial = it->serial;
            }
        }
        if (!oldest) {
            // Newcomers wait. Room comes from an answer, a close, or the next connection
            // coming of age.
            if (nextOfAge)
                m_graceTimer.start(int(qBound<qint64>(1, *nextOfAge - t, qint64(m_limits.evictionGraceMs))));
            return false;
        }
        // The rest of its request may have arrived and not been read yet; then it is served.
        process(oldest, readWaitingBytes(oldest, kSocketReadBuffer));
        const auto it = m_connections.constFind(oldest);
        if (it != m_connections.cend() && !it->busy && it->reader.isReading()) {
            ++m_evicted;
            drop(oldest);
        }
    }
    return true;
}

void InterceptServer::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    if (!m_connections.contains(socket)) {
        socket->readAll(); // answered already: nothing more is read
        return;
    }
    process(socket);
}

void InterceptServer::process(QTcpSocket *socket, const QByteArray &pulled)
{
    // Frames what has arrived: what the socket has read, then `pulled`, the bytes read past it
    // from the kernel (only for a connection that is not busy). Emissions never happen here,
    // inside the socket's own readyRead: a receiver that ends the socket would pull it from
    // under Qt's reading code. They run from the event loop, in dispatchRequest() and
    // dispatchActions().
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (it->extraction) {
        socket->readAll();
        return;
    }
    if (it->busy)
        return; // taken up again after the dispatch
    const QByteArray data = socket->readAll() + pulled;
    if (!data.isEmpty())
        it->lastReadAtMs = now();
    switch (it->reader.feed(data)) {
    case ConnectionReader::Result::NeedMore:
        return;
    case ConnectionReader::Result::Abort:
        drop(socket);
        return;
    case ConnectionReader::Result::HttpRequest: {
        RouteContext context;
        context.playlistWizardOpen = m_playlistWizardOpen;
        context.pingBody = m_pingBody;
        HttpDecision d = routeHttpRequest(it->reader.request(), context);
        if (!d.show && !d.intercept && !d.clipUrl && !d.extract) {
            // Nothing the answer waits for (a ping, a refusal): answered in this turn, so that a
            // frame of the window or other work queued meanwhile does not hold it; the
            // extension's id is told from the event loop as every emission is.
            answer(socket, d.status, d.body, d.allowOrigin);
            if (!d.extensionId.isEmpty()) {
                QMetaObject::invokeMethod(
                    this, [this, id = std::move(d.extensionId)] { emit extensionDetected(id); },
                    Qt::QueuedConnection);
            }
            return;
        }
        it->busy = true;
        QMetaObject::invokeMethod(
            this, [this, guard = QPointer<QTcpSocket>(socket), d = std::move(d)] { dispatchRequest(guard, d); },
            Qt::QueuedConnection);
        return;
    }
    case ConnectionReader::Result::LineBatch: {
        const QList<QByteArray> lines = it->reader.takeLines();
        if (!LineFormRateLimiter::instance().admit()) {
            // Over the rate limit: closed without processing or answering the batch.
            m_connections.erase(it);
            m_closing.insert(socket, now());
            socket->disconnectFromHost();
            scheduleAdoptWaiting();
            return;
        }
        // Decoded and tested, acknowledged, then emitted: a slow receiver must not make the
        // sender retry and deliver the same batch twice.
        LineBatchResult batch = processLineBatch(lines);
        it->busy = true;
        const QPointer<QTcpSocket> guard(socket);
        QMetaObject::invokeMethod(
            this, [this, guard, actions = std::move(batch.actions)] { dispatchActions(guard, actions); },
            Qt::QueuedConnection);
        socket->write(batch.ack);
        socket->flush();
        return;
    }
    }
}

void InterceptServer::dispatchRequest(const QPointer<QTcpSocket> &socket, const HttpDecision &d)
{
    // Everything the request asks for is emitted, also when its client has left meanwhile; a
    // receiver may end the server (nothing more happens then) or the connection. The answer
    // is written only when both are still there.
    const QPointer<InterceptServer> self(this);
    if (!d.extensionId.isEmpty()) {
        emit extensionDetected(d.extensionId);
        if (!self)
            return;
    }
    if (d.show) {
        emit showRequested();
        if (!self)
            return;
    }
    if (d.intercept) {
        const InterceptValues &v = *d.intercept;
        emit urlReceived(v.url, v.filename, v.sizeHint, v.cookies, v.headersJson, v.mediaType, v.audioUrl);
        if (!self)
            return;
    }
    if (d.clipUrl) {
        emit clipRequested(*d.clipUrl);
        if (!self)
            return;
    }
    if (!socket)
        return;
    const auto it = m_connections.find(socket.data());
    if (it == m_connections.end())
        return;
    if (d.extract) {
        it->busy = false;
        it->extraction = true;
        startExtractionForSocket(socket, d.extractUrl, d.extractCookies, d.allowOrigin);
        return;
    }
    answer(socket, d.status, d.body, d.allowOrigin);
}

void InterceptServer::dispatchActions(const QPointer<QTcpSocket> &socket, const QList<LineAction> &actions)
{
    const QPointer<InterceptServer> self(this);
    for (const LineAction &action : actions) {
        switch (action.kind) {
        case LineAction::Kind::ExtensionDetected:
            emit extensionDetected(action.extensionId);
            break;
        case LineAction::Kind::Show:
            emit showRequested();
            break;
        case LineAction::Kind::Arguments:
            emit argumentsReceived(action.arguments);
            break;
        case LineAction::Kind::Intercept: {
            const InterceptValues &v = action.values;
            emit urlReceived(v.url, v.filename, v.sizeHint, v.cookies, v.headersJson, v.mediaType, v.audioUrl);
            break;
        }
        }
        if (!self)
            return;
    }
    if (!socket)
        return;
    const auto it = m_connections.find(socket.data());
    if (it == m_connections.end())
        return;
    it->busy = false;
    process(socket); // bytes that arrived meanwhile
    scheduleAdoptWaiting(); // an idle connection may give way to a waiting one now
}

void InterceptServer::answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &allowOrigin)
{
    if (!socket || !m_connections.remove(socket))
        return;
    scheduleAdoptWaiting();
    m_closing.insert(socket, now());
    socket->write(buildHttpResponse(status, body, "application/json", allowOrigin));
    socket->flush();
    socket->disconnectFromHost();
}

void InterceptServer::drop(QTcpSocket *socket)
{
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

void InterceptServer::forget(const QObject *socket)
{
    if (m_connections.remove(socket))
        scheduleAdoptWaiting();
    m_closing.remove(socket);
    if (m_connections.isEmpty() && m_closing.isEmpty())
        m_sweepTimer.stop();
}

void InterceptServer::onDisconnected()
{
    QObject *socket = sender();
    if (!socket)
        return;
    forget(socket);
    socket->deleteLater();
}

void InterceptServer::armSweep()
{
    const int shortest = qMin(m_limits.httpRequestMs, m_limits.lineIdleMs);
    const int interval = qBound(10, shortest / 4, 1000);
    if (!m_sweepTimer.isActive() || m_sweepTimer.interval() != interval)
        m_sweepTimer.start(interval);
}

void InterceptServer::sweep()
{
    const qint64 t = now();
    QList<QTcpSocket *> expired;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection &c = it.value();
        if (c.extraction || c.busy || !c.reader.isReading())
            continue;
        const bool line = c.reader.form() == ConnectionReader::Form::Line;
        const bool late = line ? t - c.lastReadAtMs >= m_limits.lineIdleMs
                               : t - c.acceptedAtMs >= m_limits.httpRequestMs;
        if (late)
            expired.append(static_cast<QTcpSocket *>(const_cast<QObject *>(it.key())));
    }
    for (auto it = m_closing.cbegin(); it != m_closing.cend(); ++it) {
        if (t - it.value() >= m_limits.lineIdleMs)
            expired.append(static_cast<QTcpSocket *>(const_cast<QObject *>(it.key())));
    }
    for (QTcpSocket *socket : expired)
        drop(socket);
    if (m_connections.isEmpty() && m_closing.isEmpty())
        m_sweepTimer.stop();
}
