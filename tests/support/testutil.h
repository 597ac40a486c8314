#pragma once
// Small helpers shared by the tests: deterministic content that needs no stored bytes,
// SHA-256 of files and buffers, file read/write, free loopback ports, and a small tmpfs
// for disk-full cases.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Cases that need privileges (a tmpfs mount, an immutable file) are ctest entries of their own
// (see tests/CMakeLists.txt), so ctest's summary shows them as skipped where the machine cannot
// give them their fixture. The suite's main entry sets TOVARO_SEPARATE_CASES and leaves them to
// those entries. Put this first in such a case (it needs <QTest>).
#define TOVARO_RUN_AS_OWN_ENTRY()                                                                  \
    do {                                                                                           \
        if (qEnvironmentVariableIsSet("TOVARO_SEPARATE_CASES"))                                    \
            QSKIP("runs as a ctest entry of its own");                                             \
    } while (false)

namespace testutil {

// How long a test waits for an event (a signal, a file, a process, a connection) before it gives
// up. Every wait ends as soon as its event comes, so the figure costs nothing when a test passes;
// it is sized for a sanitizer build on two cores that other work keeps busy, not for an idle
// machine. Waits that prove something does NOT happen keep their short pauses.
inline constexpr int kEventTimeoutMs = 120000;

// ---- Deterministic content ----------------------------------------------------------
// The content of a "generated" stream is a pure function of (seed, offset): any slice can
// be produced without producing what comes before it, so a 100 MiB file needs no memory.
// TestHttpServer serves exactly these bytes for generated resources.

// Writes `length` bytes of the generated stream `seed`, starting at `offset`, into `out`.
void fillGenerated(char *out, qint64 offset, qint64 length, quint64 seed = 1);
// The same as a QByteArray (keep `length` reasonable; use the streaming helpers for big sizes).
QByteArray generatedBytes(qint64 offset, qint64 length, quint64 seed = 1);
// Lower-case hex SHA-256 of the first `size` bytes of the generated stream `seed`.
QByteArray generatedSha256(qint64 size, quint64 seed = 1);
// Writes the first `size` bytes of the generated stream `seed` to `path` (truncating it),
// streaming in 1 MiB blocks. False on any write error.
bool writeGeneratedFile(const QString &path, qint64 size, quint64 seed = 1);

// ---- Hashes and files ---------------------------------------------------------------
// Lower-case hex SHA-256 of `data`.
QByteArray sha256(const QByteArray &data);
// Lower-case hex SHA-256 of the file at `path`, streamed; empty when it cannot be read.
QByteArray fileSha256(const QString &path);
// A version of a generated resource that a server served: its size and the seed of its bytes.
struct GeneratedVersion {
    qint64 size = 0;
    quint64 seed = 1;
};
// Whether the file at `path` is byte-equal to one of `versions`.
bool isOneOf(const QString &path, const QList<GeneratedVersion> &versions);
// Writes `data` to `path` (truncating). Creates missing parent folders. False on error.
bool writeFile(const QString &path, const QByteArray &data);
// The whole file, or an empty array when it cannot be read (`ok` tells the two apart).
QByteArray readFile(const QString &path, bool *ok = nullptr);

// ---- Network ------------------------------------------------------------------------
// A TCP port on 127.0.0.1 that was free a moment ago (bound to 0, read, released).
// Another process may take it before you do; callers that bind later should retry.
quint16 freeLoopbackPort();
// Polls until a TCP connect to 127.0.0.1:`port` succeeds or `timeoutMs` passes.
bool waitForLoopbackPort(quint16 port, int timeoutMs = kEventTimeoutMs);

// ---- A small tmpfs for disk-full cases ----------------------------------------------
// Mounts a tmpfs of `sizeBytes` on a fresh temporary folder and unmounts it (lazily) in the
// destructor. Mounting needs root and a system that allows it; when it does not work,
// isMounted() is false and errorString() says why, so the test can QSKIP.
class ScopedTmpfs
{
public:
    explicit ScopedTmpfs(qint64 sizeBytes);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs &) = delete;
    ScopedTmpfs &operator=(const ScopedTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    bool m_mounted = false;
};

// Writes a file at `fillerPath` that takes all the free space of its file system but about
// `leaveFree` bytes. False when the file could not be written.
bool fillFreeSpace(const QString &fillerPath, qint64 leaveFree);

} // namespace testutil
