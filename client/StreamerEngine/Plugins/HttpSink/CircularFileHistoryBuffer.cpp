#include "httpsink/CircularFileHistoryBuffer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::httpsink {

using kiv::platform::wideToUtf8;

CircularFileHistoryBuffer::CircularFileHistoryBuffer(uint64_t capacity, uint64_t historySize)
    : CircularHistoryBuffer(capacity, historySize), m_size(capacity)
{
}

CircularFileHistoryBuffer::~CircularFileHistoryBuffer()
{
    CircularHistoryBuffer::setEndOfData();
    close();
    m_file.reset();
    if (m_deleteFileOnDestroy && !m_path.empty())
        ::unlink(wideToUtf8(m_path).c_str());
    m_path.clear();
}

CircularFileHistoryBuffer* CircularFileHistoryBuffer::createBuffer(uint64_t capacity, uint64_t historySize)
{
    auto* buffer = new CircularFileHistoryBuffer(capacity, historySize);
    if (!buffer->create()) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

CircularFileHistoryBuffer* CircularFileHistoryBuffer::openBuffer(const std::wstring& path, bool writable)
{
    const std::string name = wideToUtf8(path);
    const int fd = ::open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        logWarn(L"CircularFileHistoryBuffer::CircularFileHistoryBuffer handle creation failed %s", path.c_str());
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    // Two bytes more than the file: the ring never reaches its own end, so
    // the whole file stays readable from offset 0.
    auto* buffer = new CircularFileHistoryBuffer(size + 2, size);
    buffer->adopt(std::make_shared<SharedFile>(fd), path, size, writable);
    return buffer;
}

std::wstring CircularFileHistoryBuffer::cacheFolder()
{
    std::wstring folder = CFileTools::getTempSubFolder(L"KivStreamCache");
    if (folder.empty())
        folder = CFileTools::getTempPath();
    return folder;
}

bool CircularFileHistoryBuffer::create()
{
    m_writable = true;
    m_deleteFileOnDestroy = true;
    PScopedLock guard(getLock());
    const std::wstring folder = cacheFolder();
    std::wstring name;
    int fd = -1;
    // The first free number is claimed atomically: a name that appears
    // meanwhile, or a planted link, is skipped, never opened.
    for (unsigned number = 0; number < 100000; ++number) {
        name = folder + std::to_wstring(number) + L".tmp";
        fd = ::open(wideToUtf8(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        logWarn(L"CircularFileHistoryBuffer::CircularFileHistoryBuffer handle creation failed %s", name.c_str());
        return false;
    }
    m_file = std::make_shared<SharedFile>(fd);
    setHandle(std::make_unique<FileBufferHandle>(m_file, name, m_size));
    m_path = name;
    if (isDebugLogEnabled())
        logDebug(L"CircularFileHistoryBuffer::create file created %s", m_path.c_str());
    return true;
}

void CircularFileHistoryBuffer::adopt(std::shared_ptr<SharedFile> file, const std::wstring& path, uint64_t size,
                                      bool writable)
{
    m_writable = writable;
    m_deleteFileOnDestroy = false;
    m_size = size;
    m_file = std::move(file);
    setHandle(std::make_unique<FileBufferHandle>(m_file, path, size + 2));
    m_path = path;
    markFilled(size, !writable);
    if (isDebugLogEnabled())
        logDebug(L"CircularFileHistoryBuffer::create file created %s", m_path.c_str());
}

BufferHandle* CircularFileHistoryBuffer::createHandle()
{
    if (m_path.empty() || !handle() || !m_file)
        return nullptr;
    return new FileBufferHandle(m_file, m_path, getCapacity());
}

BufferReaderInterface* CircularFileHistoryBuffer::createReader()
{
    BufferReaderInterface* reader = CircularHistoryBuffer::createReader();
    if (reader) {
        PScopedLock guard(getLock());
        m_readers.push_back(reader);
    }
    return reader;
}

bool CircularFileHistoryBuffer::hasOpenReaders()
{
    PScopedLock guard(getLock());
    for (BufferReaderInterface* reader : m_readers)
        if (!static_cast<CircularHistoryBufferReader*>(reader)->isClosed())
            return true;
    return false;
}

void CircularFileHistoryBuffer::setEndOfData()
{
    // The file stays held: a player that connects or seeks after the
    // stream's end is still served the bytes the ring keeps.
    CircularHistoryBuffer::setEndOfData();
}

} // namespace kiv::httpsink
