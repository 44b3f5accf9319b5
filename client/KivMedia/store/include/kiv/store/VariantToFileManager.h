#pragma once
// A serialised VARIANT's stream over one file (the search cache's file).

#include "kiv/store/IVariantStream.h"

#include <fstream>
#include <memory>
#include <string>

class VariantToFileManager : public IVariantStream {
public:
    /// Keeps the file name; nothing is opened.
    explicit VariantToFileManager(const std::wstring& fileName);
    /// Closes the file when open.
    ~VariantToFileManager() override;
    VariantToFileManager(const VariantToFileManager&) = delete;
    VariantToFileManager& operator=(const VariantToFileManager&) = delete;

    /// Truncates and opens the file for binary output; true when usable.
    bool openForWrite();
    /// Opens the file for binary input when it exists and is not empty; true when usable.
    bool openForRead();
    /// Closes the file when open.
    void close();

    /// length, or -1 when no file is open or the stream has failed (before or while writing).
    int32_t write(const void* buffer, int32_t length, int flags) override;
    /// The bytes read (0 at the end of the file), or -1 when no file is open
    /// or the stream had already failed.
    int32_t read(void* buffer, int32_t length, int flags) override;

private:
    std::wstring m_fileName;
    std::unique_ptr<std::fstream> m_stream;
};
