#include "kiv/indexing/VideoMediaHandler.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/MediaSource.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"
#include "kiv/service/MediaKinds.h"

bool VideoMediaHandler::canHandle(const FileRecord& record)
{
    if (record.value(L"mediaType").compare(0, 5, L"video") == 0)
        return true;
    return isVideoFile(lowerExtension(record.path)) && !isUrl(record.path);
}

void VideoMediaHandler::processMetadata(FileRecord& record)
{
    const uint32_t started = kiv::platform::GetTickCount();
    if (record.properties.find(L"mediaType") == record.properties.end())
        record.properties[L"mediaType"] = L"video.file";
    // The picture mark: the file carries its own picture, no frame is needed.
    if (record.value(L"thumbnailData") != L"thumbnailData") {
        CVideoThumbnailManager* queue = m_source ? m_source->videoThumbnailManager() : nullptr;
        if (queue)
            queue->addVideo(record.path);
    }
    const uint32_t spent = kiv::platform::GetTickCount() - started;
    if (spent > 200 && isDebugLogEnabled())
        logDebug(L"[VideoMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                 static_cast<int>(spent));
}

bool VideoMediaHandler::findThumbnail(const std::wstring& path, CThumbnail&)
{
    HeldVariant out;
    HeldVariant codes;
    return CVideoThumbnailManager::requestThumbnail(m_satellite, path, path + L".jpg", 1, true, true, true, &out.v,
                                                    &codes.v) == 0;
}
