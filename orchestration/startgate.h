#pragma once
// How many direct downloads that the program starts in bulk (the links of a batch, the
// downloads an unclean end interrupted) transfer at once. Each running download holds a probe
// thread or up to sixteen connections with a file each; thousands of them at once would run
// out of descriptors, crowd the server, and finish in bursts that hold the GUI thread. The
// others wait, in the order they came, and start as running ones end.

#include <QList>
#include <QSet>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace orchestration {

class StartGate
{
public:
    // Downloads of a bulk start that run at once.
    static constexpr int kAtOnce = 16;

    struct Entry {
        qint64 id = 0;
        bool resume = false; // resumed (an interrupted download) rather than started
    };

    explicit StartGate(int atOnce = kAtOnce) : m_atOnce(qMax(1, atOnce)) {}

    bool hasRoom() const { return m_running.size() < m_atOnce; }
    int runningCount() const { return int(m_running.size()); }
    int waitingCount() const { return int(m_waitingIds.size()); }
    // Downloads run or wait for their turn.
    bool busy() const { return !m_running.isEmpty() || !m_waitingIds.isEmpty(); }
    bool isWaiting(qint64 id) const { return m_waitingIds.contains(id); }
    bool isRunning(qint64 id) const { return m_running.contains(id); }

    // The download takes a place now.
    void started(qint64 id) { m_running.insert(id); }
    // It waits for one, behind the others.
    void wait(qint64 id, bool resume);
    // It no longer runs (finished, stopped, gone): its place is free. False when it held none.
    bool release(qint64 id) { return m_running.remove(id); }
    // Someone else took it in hand (started, paused or removed it): it no longer waits.
    void forget(qint64 id) { m_waitingIds.remove(id); }
    // Nothing waits any more (the user stopped the direct downloads); the ids that waited.
    QList<qint64> dropWaiting()
    {
        m_waiting.clear();
        m_head = 0;
        return std::exchange(m_waitingIds, {}).values();
    }
    // The next waiting download when there is room; it holds a place from then on.
    std::optional<Entry> takeNext();

private:
    int m_atOnce;
    QSet<qint64> m_running;
    // Waiting in order; an entry whose id left m_waitingIds is skipped when its turn comes.
    QList<Entry> m_waiting;
    qsizetype m_head = 0;
    QSet<qint64> m_waitingIds;
};

} // namespace orchestration
