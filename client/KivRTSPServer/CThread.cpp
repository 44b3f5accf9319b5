#include "kiv/rtsp/CThread.h"

#include "kiv/foundation/ScopedLocks.h"

#include <exception>

CThread::CThread() : PMutex(true) {}

CThread::~CThread()
{
    // Derived parts are gone by now: a body still running must already have
    // been stopped by the owner; this only joins.
    CThread::Stop();
}

int CThread::Start()
{
    PScopedLock hold(m_control);
    m_stop = false;
    m_pause = false;
    if (m_thread)
        return 0;
    try {
        m_thread = std::make_shared<PThread>(this, &CThread::threadEntry);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

int CThread::Stop()
{
    PScopedLock hold(m_control);
    m_stop = true;
    if (m_thread) {
        wake();
        m_thread->join();
        m_thread.reset();
    }
    return 0;
}

int CThread::Pause()
{
    PScopedLock hold(m_control);
    m_pause = true;
    return 0;
}

int CThread::threadEntry(PThreadArg)
{
    return Run();
}
