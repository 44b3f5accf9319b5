/*
 * Moves raw bytes between memory and one binary file, held open either for writing or for reading.
 * A null m_stream is the closed state, in which read and write return -1. Both open methods close
 * the current stream first and store the new one only once it has opened, so a failed open leaves
 * the object closed.
 */
#include "kiv/store/VariantToFileManager.h"

#include "kiv/platform/Text.h"

#include <sys/stat.h>

VariantToFileManager::VariantToFileManager(const std::wstring& fileName) : m_fileName(fileName) {}

VariantToFileManager::~VariantToFileManager() { close(); }

bool VariantToFileManager::openForWrite()
{
    close();
    auto stream = std::make_unique<std::fstream>(kiv::platform::wideToFileName(m_fileName),
                                                 std::ios::out | std::ios::binary | std::ios::trunc);
    if (!stream->is_open() || !stream->good()) return false;
    m_stream = std::move(stream);
    return true;
}

bool VariantToFileManager::openForRead()
{
    close();
    const std::string path = kiv::platform::wideToFileName(m_fileName);
    struct stat info {};
    // stat follows links, so a link to a regular file passes; a folder or an empty file is
    // refused.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    auto stream = std::make_unique<std::fstream>(path, std::ios::in | std::ios::binary);
    if (!stream->is_open() || !stream->good()) return false;
    m_stream = std::move(stream);
    return true;
}

void VariantToFileManager::close()
{
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
}

int32_t VariantToFileManager::write(const void* buffer, int32_t length, int flags)
{
    if (!m_stream || !m_stream->good() || length < 0) return -1;
    m_stream->write(static_cast<const char*>(buffer), length);
    // A write the stream refused must not count as done.
    return m_stream->good() ? length : -1;
}

int32_t VariantToFileManager::read(void* buffer, int32_t length, int flags)
{
    if (!m_stream || !m_stream->good() || length < 0) return -1;
    // With 10 bytes left and 16 asked for, 10 is returned and the stream's end and fail bits are
    // set, so the next call returns -1, not 0.
    m_stream->read(static_cast<char*>(buffer), length);
    // Only the bytes that came: the rest of buffer holds nothing of the file.
    return static_cast<int32_t>(m_stream->gcount());
}
