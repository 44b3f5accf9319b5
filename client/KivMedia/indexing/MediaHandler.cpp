/*
 * Supplies the do-nothing defaults of a media handler and builds the handler list that each
 * MediaSource owns.
 */
#include "kiv/indexing/MediaHandler.h"

#include "kiv/indexing/AudioMediaHandler.h"
#include "kiv/indexing/EXIFMediaHandler.h"
#include "kiv/indexing/GenericMediaHandler.h"
#include "kiv/indexing/MP4MediaHandler.h"
#include "kiv/indexing/PhotoMediaHandler.h"
#include "kiv/indexing/PlaylistMediaHandler.h"
#include "kiv/indexing/VideoMediaHandler.h"
#include "kiv/indexing/WinAudioMediaHandler.h"
#include "kiv/indexing/WinPhotoMediaHandler.h"
#include "kiv/indexing/WinVideoMediaHandler.h"

// False lets the search in FileSystemMediaSource go on to the next handler.
bool MediaHandler::findThumbnail(const std::wstring&, CThumbnail&)
{
    return false;
}

void MediaHandler::setTag(const std::wstring&, const std::wstring&, const std::wstring&) {}

// The order matters: getMediumMetadata runs the handlers in this sequence, and each sees the
// properties set by those before it.
std::vector<std::unique_ptr<MediaHandler>> createMediaHandlers(CKivMediaApp* app, MediaSource* source)
{
    std::vector<std::unique_ptr<MediaHandler>> handlers;
    handlers.push_back(std::make_unique<WinAudioMediaHandler>());
    handlers.push_back(std::make_unique<WinPhotoMediaHandler>());
    handlers.push_back(std::make_unique<WinVideoMediaHandler>());
    handlers.push_back(std::make_unique<PlaylistMediaHandler>());
    handlers.push_back(std::make_unique<MP4MediaHandler>());
    handlers.push_back(std::make_unique<EXIFMediaHandler>());
    // Stands behind the handlers above because it fills only what they left open, such as the
    // title.
    handlers.push_back(std::make_unique<GenericMediaHandler>(app));
    handlers.push_back(std::make_unique<AudioMediaHandler>());
    // The MediaSource constructor is still running when it passes source, so the pointer may be
    // stored here but not yet used.
    handlers.push_back(std::make_unique<VideoMediaHandler>(source, nullptr));
    handlers.push_back(std::make_unique<PhotoMediaHandler>());
    return handlers;
}
