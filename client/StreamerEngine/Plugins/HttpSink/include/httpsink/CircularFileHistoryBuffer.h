#pragma once

#include "httpsink/FileBufferHandle.h"
#include "kiv/foundation/CircularHistoryBuffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::httpsink {

/// A history buffer whose storage is a file: either a new private temporary
/// file in the stream cache (deleted with the buffer), or an existing file
/// served as it stands (full, ended, never written, never deleted).
class CircularFileHistoryBuffer : public CircularHistoryBuffer {
public:
    CircularFileHistoryBuffer(uint64_t capacity, uint64_t historySize);
    ~CircularFileHistoryBuffer() override;

    /// A buffer on a new temporary file, or null.
    static CircularFileHistoryBuffer* createBuffer(uint64_t capacity, uint64_t historySize);
    /// A buffer on an existing regular file, or null.
    static CircularFileHistoryBuffer* openBuffer(const std::wstring& path, bool writable);
    /// The folder new temporary files go to: the private stream cache, else
    /// the temporary folder itself.
    static std::wstring cacheFolder();

    /// Claims the first free "<folder>N.tmp" (owner-only, never following a
    /// link) and installs it as the storage.
    bool create();
    /// The storage handed in by openBuffer.
    void adopt(std::shared_ptr<SharedFile> file, const std::wstring& path, uint64_t size, bool writable);

    BufferHandle* createHandle() override;
    /// A reader, remembered so that hasOpenReaders can tell when the
    /// buffer (which owns its readers) may go.
    BufferReaderInterface* createReader() override;
    /// Whether a reader made here is still open.
    bool hasOpenReaders();
    /// Ends the data; readers made later still read what the file keeps.
    void setEndOfData() override;

    const std::wstring& getPath() const { return m_path; }
    /// The storage size: the capacity, or an opened file's length.
    uint64_t getSize() const { return m_size; }

private:
    std::wstring m_path;
    bool m_writable{true};
    bool m_deleteFileOnDestroy{true};
    uint64_t m_size;
    std::shared_ptr<SharedFile> m_file;
    std::vector<BufferReaderInterface*> m_readers;
};

} // namespace kiv::httpsink
