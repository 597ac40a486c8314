#include "startgate.h"

namespace orchestration {

void StartGate::wait(qint64 id, bool resume)
{
    if (m_running.contains(id) || m_waitingIds.contains(id))
        return;
    m_waitingIds.insert(id);
    m_waiting.append({id, resume});
}

std::optional<StartGate::Entry> StartGate::takeNext()
{
    while (hasRoom() && m_head < m_waiting.size()) {
        const Entry entry = m_waiting.at(m_head++);
        if (!m_waitingIds.remove(entry.id))
            continue;
        m_running.insert(entry.id);
        if (m_head == m_waiting.size() || m_head >= 1024) {
            // The taken front is let go now and then, so the list never keeps what has gone.
            m_waiting.remove(0, m_head);
            m_head = 0;
        }
        return entry;
    }
    if (m_head == m_waiting.size()) {
        m_waiting.clear();
        m_head = 0;
    }
    return std::nullopt;
}

} // namespace orchestration
