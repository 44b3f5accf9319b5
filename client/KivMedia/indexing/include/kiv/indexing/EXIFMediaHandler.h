#pragma once
// The EXIF facts of JPEG and TIFF pictures: size, orientation, texts,
// camera, date, keywords (EXIF, Windows, IPTC and XMP, each once) and
// rating; five of them can be written back.

#include "kiv/indexing/MediaHandler.h"

class EXIFMediaHandler : public MediaHandler {
public:
    /// JPEG and TIFF names, whatever the media type.
    bool canHandle(const FileRecord& record) override;
    /// Fills what is missing; nothing for a picture that cannot be opened.
    void processMetadata(FileRecord& record) override;
    /// Writes description, camManufacturer, camModel, artist or tags; other
    /// names write nothing.
    void setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value) override;
};
