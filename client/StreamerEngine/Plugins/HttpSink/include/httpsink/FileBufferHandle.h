#pragma once

#include "kiv/foundation/BufferHandle.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::httpsink {

/// An open file descriptor shared by a file buffer and its handles; the
/// descriptor closes with the last reference.
class SharedFile {
public:
    explicit SharedFile(int fd) : m_fd(fd) {}
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

/// A view of a file buffer's file at a position of its own. Transfers use
/// positional reads and writes, so handles on one file never disturb each
/// other; one process-wide lock serialises every transfer of every handle.
class FileBufferHandle : public BufferHandle {
public:
    FileBufferHandle(std::shared_ptr<SharedFile> file, std::wstring path, uint64_t size);
    ~FileBufferHandle() override;
    FileBufferHandle(const FileBufferHandle&) = delete;
    FileBufferHandle& operator=(const FileBufferHandle&) = delete;

    void free() override;
    int64_t seek(uint64_t position) override;
    int64_t write(const void* source, uint64_t count) override;
    int64_t read(void* target, uint64_t count) override;
    uint64_t getPosition() override;

private:
    std::shared_ptr<SharedFile> m_file;
    std::wstring m_path;
    uint64_t m_position{0};
    uint64_t m_size;
};

} // namespace kiv::httpsink
