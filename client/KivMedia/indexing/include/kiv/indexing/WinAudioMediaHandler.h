#pragma once
// Windows Media audio: the header's attributes as the audio properties
// (duration, bitrate, texts, rating, track, keywords, cover), and edited
// properties written back into the header.

#include "kiv/indexing/WinMediaHandler.h"

class WinAudioMediaHandler : public WinMediaHandler {
public:
    WinAudioMediaHandler() : WinMediaHandler(L"WinAudioMediaHandler") {}

    /// Media types that begin with "audio".
    bool canHandle(const FileRecord& record) override;
    /// Fills the missing properties from the header; nothing for a file
    /// that is no Windows Media file.
    void processMetadata(FileRecord& record) override;
    /// The cover address of the header as the thumbnail; false without one.
    bool findThumbnail(const std::wstring& path, CThumbnail& thumbnail) override;
};
