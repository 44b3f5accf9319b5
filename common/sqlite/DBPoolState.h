#pragma once
// The state that a pool's connections share with their manager: the
// transaction gate and the two connection lists. Held by shared pointer, so a
// connection that is still held when the manager goes away keeps a valid
// gate and pool to come back to; it is then closed on its return.
//
// Lock order: the pool lock and the gate mutex are never held together.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PCondition.h"
#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <functional>
#include <list>

class DBConnection;

class DBPoolState {
public:
    DBPoolState() = default;
    DBPoolState(const DBPoolState&) = delete;
    DBPoolState& operator=(const DBPoolState&) = delete;

    // --- gate -----------------------------------------------------------
    /// Waits without limit until the gate admits this priority, then takes
    /// it. Throws SQLException "DBManager is shutting down" (count withdrawn).
    void enterGate(bool lowPriority);
    /// Takes a free gate at once; waits for a taken one until timeoutMs has
    /// passed, then withdraws and throws VekAccessDeniedException (403).
    void enterGateTimed(unsigned timeoutMs, bool lowPriority);
    /// Takes the gate as a normal-priority user, polling every 10 ms; ignores
    /// the shutdown.
    void acquireGateLock();
    /// Leaves the gate taken with that priority; wakes the waiters.
    void leaveGate(bool lowPriority);
    /// Shutdown, or a low-priority holder facing a normal-priority user.
    bool isContended(bool lowPriority);
    /// Sets the shutdown and wakes every gate waiter.
    void beginShutdown();
    /// See DBConnection::setContentionWake.
    void setContentionWake(std::function<void()> wake);
    bool isShuttingDown() const { return m_shuttingDown.load(); }

    // --- pool -----------------------------------------------------------
    /// Takes the oldest free connection into the busy list; null when none.
    DBConnection* takeFree();
    /// Puts a new connection into the busy list.
    void addBusy(DBConnection* connection);
    /// Takes a connection back; true when the caller must delete it (broken,
    /// or the manager is gone).
    bool giveBack(DBConnection* connection);
    /// Waits up to limitMs for every held connection to return.
    void waitForBusy(int limitMs);
    /// DBConnection::releaseMemory on every free connection, under the pool
    /// lock so that none is handed out meanwhile.
    void releaseFreeMemory();
    /// Marks the manager gone and hands out the free connections to delete.
    std::list<DBConnection*> close();

private:
    /// A normal-priority user now waits for the taken gate; under the gate mutex.
    void contended();

    PCondMutex m_gate{false};
    /// Under the gate mutex.
    std::function<void()> m_contentionWake;
    bool m_transactionActive{false};
    int32_t m_normalCount{0};
    int32_t m_lowPriorityCount{0};
    /// Written under the gate mutex; read lock-free by the pool side too.
    std::atomic<bool> m_shuttingDown{false};

    PMutex m_poolLock{false};
    /// Signalled when a connection comes back, for the destructor's wait.
    PCondition m_returned{&m_poolLock};
    std::list<DBConnection*> m_busyConnections;
    std::list<DBConnection*> m_freeConnections;
    bool m_managerGone{false};
};
