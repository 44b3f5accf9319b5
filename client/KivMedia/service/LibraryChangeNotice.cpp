#include "kiv/service/LibraryChangeNotice.h"

#include "kiv/sqlite/DBConnection.h"

LibraryChangeNotice::LibraryChangeNotice(Send send, std::chrono::milliseconds settle)
    : m_send(std::move(send)), m_settle(settle)
{
    m_thread = std::thread(&LibraryChangeNotice::run, this);
}

LibraryChangeNotice::~LibraryChangeNotice()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop.store(true);
    }
    m_stopped.notify_all();
    DBConnection::wakeWriteWaiters();
    m_thread.join();
}

void LibraryChangeNotice::run()
{
    // Writes before the start are what every listing already reads.
    uint64_t announced = DBConnection::writeGeneration();
    while (!m_stop.load()) {
        if (DBConnection::waitForWrite(announced, m_stop) == announced)
            continue; // woken to stop
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_stopped.wait_for(lock, m_settle, [this] { return m_stop.load(); }))
                return;
        }
        // Read after the settle: the notice covers every write up to here.
        announced = DBConnection::writeGeneration();
        m_send(announced);
    }
}
