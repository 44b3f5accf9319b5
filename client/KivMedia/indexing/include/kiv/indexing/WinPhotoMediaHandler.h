#pragma once
// Photo media in the Windows Media slot of the handler set: accepted, and
// nothing read (the EXIF and photo handlers read pictures).

#include "kiv/indexing/MediaHandler.h"

class WinPhotoMediaHandler : public MediaHandler {
public:
    /// Media types that begin with "photo".
    bool canHandle(const FileRecord& record) override;
    void processMetadata(FileRecord&) override {}
};
