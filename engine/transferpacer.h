#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <atomic>

// Keeps the transfers of the transfer thread within the speed limits.
//
// Each limit (the global one, each task's own) is a bucket of bytes that fills at the limit's
// rate, up to a fifth of a second's worth; a new one holds just enough for one chunk, and keeps
// no more until a chunk has been taken (its transfers may wait seconds for their answers, and
// the first to read would otherwise take the turns of the rest). A transfer takes the chunk it
// has in hand while every bucket it is under holds credit, and the chunk is charged to them (a bucket may so run into
// debt by one chunk, which later credit pays back: over time the bytes taken equal the rate).
// Otherwise the transfer waits in line. The line is served in order as credit comes back, before
// any transfer still running may take more, so that every waiting connection gets its turn.
//
// The rates are read from the limits' atomics whenever the buckets are filled: a changed limit
// acts from the next fill, a lifted one lets every waiting transfer go. Not thread-safe: the
// transfer thread alone uses it. The time comes from the caller (milliseconds of a steady clock).
class TransferPacer
{
public:
    using Limit = const std::atomic<qint64> *;

    // A transfer starts, under the limits given (null: none). Transfers that share a limit
    // object share its bucket.
    void join(quint64 transfer, Limit global, Limit task);
    // A transfer ended (also while waiting); unknown ones are ignored.
    void leave(quint64 transfer);

    // The transfer has a chunk of `bytes` in hand. True: it takes it now and it is charged.
    // False: it is to wait; it joins the line (or keeps its place there) and its chunk is
    // charged when release() hands it back. A transfer handed back takes its chunk without a
    // second test. Unknown transfers always take.
    bool admit(quint64 transfer, qint64 bytes);

    // Fills the buckets up to `nowMs`, then walks the line in order and hands back every
    // waiting transfer whose buckets all hold credit, charging its chunk as it goes.
    QList<quint64> release(qint64 nowMs);

    // Milliseconds from `nowMs` until release() has a transfer to hand back: 0 when one can go
    // now (a limit was lifted or changed since the last fill), -1 when none waits.
    qint64 msUntilRelease(qint64 nowMs) const;

    bool isWaiting(quint64 transfer) const;
    int waitingCount() const { return int(line.size()); }
    // Credit of the bucket of `limit` (negative: debt) as of the last fill; 0 when unknown.
    qint64 credit(Limit limit) const;

    // The receive buffer for a transfer that starts under `bytesPerSecond` (0: none): small
    // enough that one chunk is a small part of a second's worth, so that chunks taken whole
    // still keep the rate over a few seconds; at most 64 KiB, at least libcurl's 1 KiB.
    static long chunkFor(qint64 bytesPerSecond);
    // Most credit a bucket keeps while nobody takes it.
    static qint64 burstOf(qint64 bytesPerSecond);

    static constexpr long kLargestChunk = 64 * 1024;
    static constexpr long kSmallestChunk = 1024;

private:
    struct Bucket
    {
        Limit source = nullptr;
        qint64 rate = 0;  // bytes per second as of the last fill; 0: no limit
        double level = 0; // credit in bytes; negative: debt
        qint64 stamp = -1; // time of the last fill; -1: not filled yet
        bool taken = false; // a chunk was charged: until then credit does not pile up
        int members = 0;
    };
    struct Transfer
    {
        Limit limits[2] = {nullptr, nullptr};
        qint64 pending = 0;   // the chunk in hand while waiting
        bool waiting = false;
        bool granted = false; // handed back: its next chunk is already paid for
    };

    bool mayGo(const Transfer &t) const;
    void charge(const Transfer &t, qint64 bytes);
    static void fill(Bucket &bucket, qint64 nowMs);

    QHash<Limit, Bucket> buckets;
    QHash<quint64, Transfer> transfers;
    QList<quint64> line;
};
