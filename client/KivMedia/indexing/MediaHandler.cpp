#include "kiv/indexing/MediaHandler.h"

#include "kiv/indexing/PlaylistMediaHandler.h"

namespace {

// Stands for a reader whose kind is not in this build yet: it reads nothing.
class UnhandledMediaHandler : public MediaHandler {
public:
    bool canHandle(const FileRecord&) override { return false; }
    void processMetadata(FileRecord&) override {}
};

} // namespace

bool MediaHandler::findThumbnail(const std::wstring&, CThumbnail&)
{
    return false;
}

void MediaHandler::setTag(const std::wstring&, const std::wstring&, const std::wstring&) {}

std::vector<std::unique_ptr<MediaHandler>> createMediaHandlers()
{
    // Slots, in order: Windows Media audio, Windows Media photo, Windows
    // Media video, playlist file, MPEG-4, EXIF, generic, audio, video, photo.
    constexpr int kHandlerCount = 10;
    std::vector<std::unique_ptr<MediaHandler>> handlers;
    for (int i = 0; i < kHandlerCount; ++i)
        handlers.push_back(std::make_unique<UnhandledMediaHandler>());
    handlers[3] = std::make_unique<PlaylistMediaHandler>();
    return handlers;
}
