/*
 * Gathers quiet finishes, and the names and checkpoint wish that go with them, until take() hands
 * them over and empties the gathering.
 */
#include "batchtelling.h"

#include <utility>

namespace orchestration {

void BatchTelling::leave(qint64 id)
{
    m_quiet.remove(id);
    m_finished.remove(id);
}

bool BatchTelling::finishedQuietly(qint64 id)
{
    // Asked first because removed() clears m_quiet only; later receivers of a gathered finish must
    // still hear true.
    if (m_finished.contains(id))
        return true;
    if (!m_quiet.contains(id))
        return false;
    m_finished.insert(id);
    return true;
}

BatchTelling::Telling BatchTelling::take()
{
    // Quiet tasks that have not finished keep their mark for a later gathering.
    for (const qint64 id : std::as_const(m_finished))
        m_quiet.remove(id);
    m_finished.clear();
    Telling telling;
    telling.names = std::exchange(m_names, {});
    telling.checkpoint = std::exchange(m_checkpoint, false);
    return telling;
}

} // namespace orchestration
