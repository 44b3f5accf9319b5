#pragma once
// The pixel size of pictures that no earlier handler sized, by decoding
// them (PCX, which Qt does not read, by its header).

#include "kiv/indexing/MediaHandler.h"

class PhotoMediaHandler : public MediaHandler {
public:
    /// Photo media types, else photo file names.
    bool canHandle(const FileRecord& record) override;
    /// mediaType "photo.file" when absent; width and height unless both are there.
    void processMetadata(FileRecord& record) override;
};
