#include "httpsink/FileBufferHandle.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/ScopedLocks.h"

#include <cerrno>
#include <unistd.h>

namespace kiv::httpsink {

namespace {
/// Serialises every transfer of every file handle in the process.
PMutex& fileHandleLock()
{
    static PMutex lock(false);
    return lock;
}
} // namespace

SharedFile::~SharedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileBufferHandle::FileBufferHandle(std::shared_ptr<SharedFile> file, std::wstring path, uint64_t size)
    : m_file(std::move(file)), m_path(std::move(path)), m_size(size)
{
}

FileBufferHandle::~FileBufferHandle() { free(); }

void FileBufferHandle::free()
{
    PScopedLock guard(fileHandleLock());
    m_file.reset();
}

int64_t FileBufferHandle::seek(uint64_t position)
{
    PScopedLock guard(fileHandleLock());
    if (!m_file || position > static_cast<uint64_t>(INT64_MAX))
        return -1;
    m_position = position;
    return static_cast<int64_t>(position);
}

int64_t FileBufferHandle::write(const void* source, uint64_t count)
{
    PScopedLock guard(fileHandleLock());
    if (!m_file)
        return -1;
    const auto* from = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_file->fd(), from + done, count - done, static_cast<off_t>(m_position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<uint64_t>(n);
    }
    m_position = m_size ? (m_position + done) % m_size : m_position + done;
    return static_cast<int64_t>(done);
}

int64_t FileBufferHandle::read(void* target, uint64_t count)
{
    PScopedLock guard(fileHandleLock());
    if (!m_file)
        return -1;
    auto* to = static_cast<uint8_t*>(target);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_file->fd(), to + done, count - done, static_cast<off_t>(m_position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break; // a short read at the end of the file is no error
        done += static_cast<uint64_t>(n);
    }
    m_position = m_size ? (m_position + done) % m_size : m_position + done;
    return static_cast<int64_t>(done);
}

uint64_t FileBufferHandle::getPosition()
{
    PScopedLock guard(fileHandleLock());
    return m_position;
}

} // namespace kiv::httpsink
