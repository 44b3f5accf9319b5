/*
 * Hands one file descriptor at a time from a server thread to a relay thread, under one mutex.
 * park fills the slot, take moves the descriptor out and wakes the server, and waitTaken empties
 * the slot with either outcome. close is final: later calls of park and take fail.
 */
#include "kiv/filehandoff/FileHandOffSlot.h"

#include <atomic>
#include <chrono>
#include <unistd.h>

namespace kiv::filehandoff {

namespace {

std::atomic<uint64_t> g_takenInProcess{0};

void closeFile(int& file)
{
    if (file >= 0)
        ::close(file);
    file = -1;
}

} // namespace

FileHandOffSlot::~FileHandOffSlot()
{
    closeFile(m_part.file);
}

bool FileHandOffSlot::park(FilePart part)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_closed || m_state != State::Empty) {
        closeFile(part.file);
        return false;
    }
    m_part = part;
    m_state = State::Parked;
    return true;
}

bool FileHandOffSlot::waitTaken(int ms)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_state != State::Parked || m_closed; });
    const bool taken = m_state == State::Taken;
    // Not taken: the part goes back, and the relay can no longer take it.
    m_state = State::Empty;
    // After a take the slot's descriptor is already -1, so this closes only a part that was
    // withdrawn.
    closeFile(m_part.file);
    return taken;
}

bool FileHandOffSlot::take(uint64_t received, FilePart& part)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A part with wireOffset 300 is refused at 200 received bytes and handed over at 300, which
    // keeps the answer's bytes in order.
    if (m_state != State::Parked || m_closed || m_part.wireOffset != received)
        return false;
    part = m_part;
    m_part.file = -1;
    m_state = State::Taken;
    ++g_takenInProcess;
    m_changed.notify_all();
    return true;
}

void FileHandOffSlot::close()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    m_changed.notify_all();
}

uint64_t FileHandOffSlot::takenInProcess()
{
    return g_takenInProcess;
}

} // namespace kiv::filehandoff
