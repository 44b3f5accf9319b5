// The delayed commit: a burst of queued changes is committed 30 s after its
// last change, or when the application stops; until then the sink's
// transaction stays open.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"

void CKivMediaApp::setCommitDelay(unsigned delayMs) { m_commitDelayMs = delayMs; }

int32_t CKivMediaApp::queueCommit()
{
    pushPropertyQueue(VectorInfo_s{{L"COMMIT;", L"COMMIT;"}});
    return 0;
}

void CKivMediaApp::restartCommitThread()
{
    std::lock_guard<std::mutex> lock(m_commitLock);
    if (!m_commitStop) m_commitStop = std::make_unique<PCondMutex>(false);
    // The new worker takes over the pending commit.
    m_commitOnWake = false;
    if (m_commitThread) {
        m_commitStop->signal();
        m_commitThread->join();
        m_commitThread.reset();
    }
    m_commitStop->reset();
    m_commitThread = std::make_unique<PThread>(this, &CKivMediaApp::commitThread);
}

int CKivMediaApp::commitThread(intptr_t)
{
    const bool woken = m_commitStop->waitFor(static_cast<int>(m_commitDelayMs.load()));
    if (!woken || m_commitOnWake.load()) queueCommit();
    return 0;
}

void CKivMediaApp::stopCommitThread()
{
    std::lock_guard<std::mutex> lock(m_commitLock);
    if (!m_commitThread) return;
    m_commitOnWake = true;
    m_commitStop->signal();
    m_commitThread->join();
    m_commitThread.reset();
}
