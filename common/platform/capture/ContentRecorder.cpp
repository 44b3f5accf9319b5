/*
 * Records a stream to a file as a one-way state machine: put_StartTime opens the file and waits,
 * begin() starts the recording, and put_StopTime, finish() or a failed write ends it for good.
 * Data passed to write() counts only between begin() and that end. The public methods share one
 * lock, so control calls and writes may come from different threads.
 */
#include "kiv/platform/capture/ContentRecorder.h"
#include "kiv/platform/capture/StreamBufferRing.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kiv {
namespace capture {

ContentRecorder::ContentRecorder(std::string path) : m_path(std::move(path)) {}

ContentRecorder::~ContentRecorder()
{
    std::lock_guard<std::mutex> hold(m_lock);
    closeFile();
}

// Callers hold m_lock, except that nothing is locked here. Setting m_fd to -1 lets put_StopTime,
// finish() and the destructor follow one another without closing a descriptor twice.
void ContentRecorder::closeFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

HRESULT ContentRecorder::put_StartTime(int64_t time)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A recorder that has left Idle can't be started again, not even after a failed open.
    if (time != 0 || m_state != State::Idle)
        return E_INVALIDARG;
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_state = State::Stopped;
        return E_FAIL;
    }
    m_state = State::Waiting;
    return S_OK;
}

HRESULT ContentRecorder::put_StopTime(int64_t time)
{
    if (time != 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    closeFile();
    m_state = State::Stopped;
    return S_OK;
}

HRESULT ContentRecorder::get_RecordingStopped(bool& stopped) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    stopped = m_state == State::Stopped || m_state == State::Idle;
    return S_OK;
}

bool ContentRecorder::waitsForKeyFrame() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state == State::Waiting;
}

void ContentRecorder::begin()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_state == State::Waiting)
        m_state = State::Recording;
}

void ContentRecorder::write(const uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_state != State::Recording)
        return;
    size_t done = 0;
    // A write may take just part of the data or be interrupted by a signal, so the loop goes on
    // from done.
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    m_size += done;
    if (done < size) {
        // Integer division rounds down, so a file cut off after two and a half packets shrinks to
        // two.
        const uint64_t whole = m_size / StreamBufferRing::kPacketSize * StreamBufferRing::kPacketSize;
        if (ftruncate(m_fd, static_cast<off_t>(whole)) == 0)
            m_size = whole;
        closeFile();
        m_state = State::Stopped;
    }
}

void ContentRecorder::finish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    closeFile();
    m_state = State::Stopped;
}

} // namespace capture
} // namespace kiv
