#pragma once
// Windows Media video: picture size, frame rate, duration, bitrate and the
// descriptive attributes of the header; edited properties written back.

#include "kiv/indexing/WinMediaHandler.h"

class WinVideoMediaHandler : public WinMediaHandler {
public:
    WinVideoMediaHandler() : WinMediaHandler(L"WinVideoMediaHandler") {}

    /// Media types that begin with "video".
    bool canHandle(const FileRecord& record) override;
    /// Fills the missing properties from the header.
    void processMetadata(FileRecord& record) override;
};
