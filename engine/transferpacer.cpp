/*
 * Meters transfers by charging their chunks to byte buckets shared through hash tables keyed by
 * limit. admit() either charges a chunk at once or records its size and queues the transfer;
 * release() refills the buckets, charges queued chunks and marks their transfers, so that the next
 * admit() lets them through. Time adds credit only inside release(), so it must be called again
 * while transfers wait, and msUntilRelease() says how soon.
 */
#include "transferpacer.h"

#include <algorithm>
#include <cmath>

namespace {

// A new bucket lets one chunk go at once, and no more: the first transfer to read does not
// take the turns of the others.
constexpr double kStartCredit = 1.0;

} // namespace

long TransferPacer::chunkFor(qint64 bytesPerSecond)
{
    // An eighth of a second's worth: 80,000 bytes per second gives 10,000, while 4,000 gives 500
    // and is raised to 1,024.
    if (bytesPerSecond <= 0)
        return kLargestChunk;
    return long(std::clamp<qint64>(bytesPerSecond / 8, kSmallestChunk, kLargestChunk));
}

qint64 TransferPacer::burstOf(qint64 bytesPerSecond)
{
    // At least 1, because mayGo() needs credit above zero: a rate of 4 would otherwise cap the
    // level at 0 and block its transfers for good.
    return std::max<qint64>(bytesPerSecond / 5, 1);
}

void TransferPacer::join(quint64 transfer, Limit global, Limit task)
{
    if (transfers.contains(transfer))
        return;
    Transfer t;
    t.limits[0] = global;
    // The same limit given twice counts once, or each chunk would be charged twice to one bucket.
    t.limits[1] = task == global ? nullptr : task;
    for (Limit limit : t.limits) {
        if (!limit)
            continue;
        Bucket &bucket = buckets[limit];
        // Only the first member sets the bucket up; later ones share its present credit or debt.
        // The limit object must outlive its last member, as fill() reads through this pointer.
        if (bucket.members++ == 0) {
            bucket.source = limit;
            bucket.rate = limit->load(std::memory_order_relaxed);
            bucket.level = bucket.rate > 0 ? kStartCredit : 0.0;
            bucket.stamp = -1;
        }
    }
    transfers.insert(transfer, t);
}

void TransferPacer::leave(quint64 transfer)
{
    const auto found = transfers.constFind(transfer);
    if (found == transfers.constEnd())
        return;
    // A copy, since the erase below ends the entry's life while its limits are still needed.
    const Transfer t = found.value();
    transfers.erase(found);
    line.removeAll(transfer);
    for (Limit limit : t.limits) {
        if (!limit)
            continue;
        const auto bucket = buckets.find(limit);
        if (bucket != buckets.end() && --bucket->members <= 0)
            buckets.erase(bucket);
    }
}

bool TransferPacer::mayGo(const Transfer &t) const
{
    for (Limit limit : t.limits) {
        if (!limit)
            continue;
        const auto bucket = buckets.constFind(limit);
        // Any credit above zero is enough, whatever the chunk's size: a level of 1 admits 10,000
        // bytes and drops to -9,999.
        if (bucket != buckets.constEnd() && bucket->rate > 0 && bucket->level <= 0)
            return false;
    }
    return true;
}

void TransferPacer::charge(const Transfer &t, qint64 bytes)
{
    for (Limit limit : t.limits) {
        if (!limit)
            continue;
        const auto bucket = buckets.find(limit);
        if (bucket != buckets.end() && bucket->rate > 0) {
            bucket->level -= double(bytes);
            bucket->taken = true;
        }
    }
}

bool TransferPacer::admit(quint64 transfer, qint64 bytes)
{
    const auto found = transfers.find(transfer);
    if (found == transfers.end())
        return true;
    Transfer &t = found.value();
    if (t.granted) {
        // Its chunk was charged when it was handed back; a larger one pays the difference.
        t.granted = false;
        // With 1,000 bytes already charged, a chunk of 1,500 pays 500 more; a smaller one gets the
        // difference back.
        charge(t, bytes - t.pending);
        t.pending = 0;
        return true;
    }
    // A transfer already in line cannot overtake it here, even if credit has returned; only its
    // pending size is updated.
    if (!t.waiting && mayGo(t)) {
        charge(t, bytes);
        return true;
    }
    t.pending = bytes;
    if (!t.waiting) {
        t.waiting = true;
        line.append(transfer);
    }
    return false;
}

void TransferPacer::fill(Bucket &bucket, qint64 nowMs)
{
    const qint64 rate = bucket.source->load(std::memory_order_relaxed);
    // Lifting a limit also wipes its debt.
    if (rate <= 0) {
        bucket.rate = 0;
        bucket.level = 0;
        bucket.stamp = nowMs;
        return;
    }
    const double burst = double(burstOf(rate));
    if (bucket.rate <= 0)
        bucket.level = kStartCredit; // a limit set just now starts like a new bucket
    else if (!bucket.taken)
        bucket.level = std::min(bucket.level, kStartCredit); // nobody has read yet: the first reader
                                                             // takes one chunk, not the others' turns
    else if (bucket.stamp >= 0 && nowMs > bucket.stamp)
        bucket.level = std::min(bucket.level + double(nowMs - bucket.stamp) * double(rate) / 1000.0, burst);
    else
        bucket.level = std::min(bucket.level, burst);
    bucket.rate = rate;
    bucket.stamp = nowMs;
}

QList<quint64> TransferPacer::release(qint64 nowMs)
{
    // All buckets are filled before the line is walked, as a transfer may depend on two of them.
    for (Bucket &bucket : buckets)
        fill(bucket, nowMs);
    QList<quint64> ready;
    for (auto it = line.begin(); it != line.end();) {
        const auto found = transfers.find(*it);
        if (found == transfers.end()) {
            it = line.erase(it);
            continue;
        }
        Transfer &t = found.value();
        // A blocked transfer keeps its place, but those behind it under other limits may still go.
        if (!mayGo(t)) {
            ++it;
            continue;
        }
        charge(t, t.pending);
        t.waiting = false;
        t.granted = true;
        ready.append(*it);
        it = line.erase(it);
    }
    return ready;
}

qint64 TransferPacer::msUntilRelease(qint64 nowMs) const
{
    qint64 soonest = -1;
    for (const quint64 id : line) {
        const auto found = transfers.constFind(id);
        if (found == transfers.constEnd())
            continue;
        qint64 wait = 0;
        for (Limit limit : found->limits) {
            if (!limit)
                continue;
            const auto bucket = buckets.constFind(limit);
            if (bucket == buckets.constEnd())
                continue;
            const qint64 rate = limit->load(std::memory_order_relaxed);
            if (rate != bucket->rate || bucket->rate <= 0 || bucket->level > 0) {
                // The next fill changes the picture: no waiting for it.
                if (rate != bucket->rate)
                    return 0;
                continue;
            }
            const qint64 filledAt = bucket->stamp >= 0 ? bucket->stamp : nowMs;
            // One byte beyond the debt, since mayGo() refuses a level of exactly zero. From -1,999
            // at 80,000 bytes per second that is 2,000 bytes, or 25 ms after the last fill;
            // rounding up avoids waking too early.
            const double need = -bucket->level + 1.0;
            const qint64 at = filledAt + qint64(std::ceil(need * 1000.0 / double(rate)));
            // A transfer waits for the slowest of its buckets, and the caller for the soonest
            // transfer.
            wait = std::max(wait, at - nowMs);
        }
        wait = std::max<qint64>(wait, 0);
        soonest = soonest < 0 ? wait : std::min(soonest, wait);
    }
    return soonest;
}

bool TransferPacer::isWaiting(quint64 transfer) const
{
    const auto found = transfers.constFind(transfer);
    return found != transfers.constEnd() && found->waiting;
}

qint64 TransferPacer::credit(Limit limit) const
{
    const auto found = buckets.constFind(limit);
    // Rounded down, so a level of 0.5 reads as 0 although mayGo() would accept it.
    return found == buckets.constEnd() ? 0 : qint64(std::floor(found->level));
}
