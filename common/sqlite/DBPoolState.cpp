/*
 * Admits one transaction at a time through a gate that prefers normal-priority users, and lends
 * out pooled connections. The two counts cover the holder as well as the waiters, so each
 * successful entry needs one leaveGate with the same priority. The manager's destructor calls
 * beginShutdown, waitForBusy and close in that order: new entries are refused first, then held
 * connections get time to return, then the free ones are handed over for deletion.
 */
#include "DBPoolState.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/AbsoluteTime.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/vek/VekErrorKinds.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {
const wchar_t kShuttingDown[] = L"DBManager is shutting down";
}

void DBPoolState::enterGate(bool lowPriority)
{
    PScopedLock lock(m_gate);
    if (lowPriority) {
        ++m_lowPriorityCount;
        // A low-priority user also yields to normal-priority ones that are still waiting, so a
        // steady stream of them can hold it back without limit.
        while ((m_transactionActive || m_normalCount > 0) && !m_shuttingDown)
            m_gate.waitCondition();
    } else {
        ++m_normalCount;
        if (m_transactionActive)
            contended();
        while (m_transactionActive && !m_shuttingDown)
            m_gate.waitCondition();
    }
    if (m_shuttingDown) {
        int32_t& count = lowPriority ? m_lowPriorityCount : m_normalCount;
        count = std::max(0, count - 1);
        throw SQLException(kShuttingDown);
    }
    m_transactionActive = true;
}

void DBPoolState::enterGateTimed(unsigned timeoutMs, bool lowPriority)
{
    PScopedLock lock(m_gate);
    int32_t& count = lowPriority ? m_lowPriorityCount : m_normalCount;
    ++count;
    // Only a taken gate leads to the wait, so a low-priority call takes a free gate even while
    // normal-priority users are counted.
    if (m_transactionActive && !m_shuttingDown) {
        if (!lowPriority)
            contended();
        timespec deadline;
        // The deadline is absolute, so wake-ups that do not admit this caller do not prolong the
        // total wait. The cap keeps a large timeoutMs within the range of int.
        getAbsoluteTimeAfter(deadline, static_cast<int>(std::min<unsigned>(timeoutMs, INT_MAX)));
        for (;;) {
            const int rc = m_gate.timedWaitCondition(deadline);
            if (m_shuttingDown)
                break;
            // A gate freed just as the deadline passed is still taken.
            if (!m_transactionActive && (!lowPriority || m_normalCount <= 0))
                break;
            if (rc == ETIMEDOUT) {
                count = std::max(0, count - 1);
                // A normal-priority waiter that withdraws may be the last
                // one a low-priority waiter was giving way to.
                if (!lowPriority && m_normalCount == 0 && m_lowPriorityCount > 0)
                    m_gate.broadcast();
                throw VekAccessDeniedException();
            }
        }
    }
    if (m_shuttingDown) {
        count = std::max(0, count - 1);
        throw SQLException(kShuttingDown);
    }
    m_transactionActive = true;
}

void DBPoolState::acquireGateLock()
{
    PScopedLock lock(m_gate);
    ++m_normalCount;
    if (m_transactionActive)
        contended();
    while (m_transactionActive) {
        timespec deadline;
        getAbsoluteTimeAfter(deadline, 10);
        m_gate.timedWaitCondition(deadline);
    }
    m_transactionActive = true;
}

void DBPoolState::leaveGate(bool lowPriority)
{
    PScopedLock lock(m_gate);
    m_transactionActive = false;
    int32_t& count = lowPriority ? m_lowPriorityCount : m_normalCount;
    count = std::max(0, count - 1);
    // Waiters of both priorities share one condition, so all are woken: a single wake-up could
    // reach a low-priority one that must go on waiting.
    if (m_normalCount > 0 || m_lowPriorityCount > 0)
        m_gate.broadcast();
}

bool DBPoolState::isContended(bool lowPriority)
{
    PScopedLock lock(m_gate);
    // A low-priority holder is not part of m_normalCount, so a value above 0 means that a
    // normal-priority user is waiting.
    return m_shuttingDown || (lowPriority && m_normalCount > 0);
}

void DBPoolState::beginShutdown()
{
    PScopedLock lock(m_gate);
    m_shuttingDown = true;
    m_gate.broadcast();
    contended();
}

void DBPoolState::setContentionWake(std::function<void()> wake)
{
    PScopedLock lock(m_gate);
    m_contentionWake = std::move(wake);
}

void DBPoolState::contended()
{
    // Runs with the gate mutex held, so a slow callback holds up every thread at the gate.
    if (m_contentionWake)
        m_contentionWake();
}

DBConnection* DBPoolState::takeFree()
{
    PScopedLock lock(m_poolLock);
    if (m_freeConnections.empty())
        return nullptr;
    DBConnection* connection = m_freeConnections.front();
    m_freeConnections.pop_front();
    m_busyConnections.push_back(connection);
    return connection;
}

void DBPoolState::addBusy(DBConnection* connection)
{
    PScopedLock lock(m_poolLock);
    m_busyConnections.push_back(connection);
}

bool DBPoolState::giveBack(DBConnection* connection)
{
    PScopedLock lock(m_poolLock);
    m_busyConnections.remove(connection);
    // Signalled for broken connections too, since waitForBusy only asks whether any are still out.
    m_returned.broadcast();
    if (connection->isBroken() || m_managerGone)
        return true;
    // A connection given back twice must not be handed out twice.
    if (std::find(m_freeConnections.begin(), m_freeConnections.end(), connection) == m_freeConnections.end())
        m_freeConnections.push_back(connection);
    return false;
}

void DBPoolState::waitForBusy(int limitMs)
{
    PScopedLock lock(m_poolLock);
    timespec deadline;
    getAbsoluteTimeAfter(deadline, limitMs);
    while (!m_busyConnections.empty() && m_returned.timedWait(deadline) != ETIMEDOUT) {
    }
}

void DBPoolState::releaseFreeMemory()
{
    PScopedLock lock(m_poolLock);
    for (DBConnection* connection : m_freeConnections)
        connection->releaseMemory();
}

std::list<DBConnection*> DBPoolState::close()
{
    PScopedLock lock(m_poolLock);
    // From here on giveBack returns true, so a connection still out is deleted on its return
    // instead of joining the free list.
    m_managerGone = true;
    std::list<DBConnection*> free;
    free.swap(m_freeConnections);
    return free;
}
