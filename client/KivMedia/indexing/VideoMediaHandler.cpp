#include "kiv/indexing/VideoMediaHandler.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/MediaSource.h"
#include "kiv/indexing/VideoStreamFacts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/store/MediaKinds.h"

namespace {

// The title the generic handler gives a file from its name.
std::wstring fileNameTitle(const std::wstring& path)
{
    CStdStr<wchar_t> name = CStdStr<wchar_t>(path).GetFileName();
    name.RemoveExtension();
    return name;
}

void setNumber(FileRecord& record, const wchar_t* name, int64_t value)
{
    if (value > 0) record.properties[name] = std::to_wstring(value);
}

void setText(FileRecord& record, const wchar_t* name, const std::wstring& value)
{
    if (!value.empty()) record.properties[name] = value;
}

} // namespace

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
    if (!isUrl(record.path))
        readStreamFacts(record);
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

void VideoMediaHandler::readStreamFacts(FileRecord& record)
{
    VideoStreamFacts facts;
    std::string reason;
    if (!facts.read(record.path, reason)) {
        logWarn(L"[VideoMediaHandler::processMetadata] '%ls' %s: only its file facts are kept", record.path.c_str(),
                reason.c_str());
        return;
    }
    // The streams are the file's own word: they replace what a tag reader
    // guessed before (the MPEG-4 reader gives the audio track's bit rate).
    setText(record, L"container", facts.container);
    setText(record, L"mimeType", facts.mimeType);
    setText(record, L"vcodec", facts.videoCodec);
    setText(record, L"acodec", facts.audioCodec);
    setNumber(record, L"width", facts.width);
    setNumber(record, L"height", facts.height);
    // The sound's facts, as for a song: the library has no field of its own
    // for a frame rate, and a player reads sampleRate as the audio's.
    setNumber(record, L"sampleRate", facts.audioSampleRate);
    setNumber(record, L"audioChannels", facts.audioChannels);
    setNumber(record, L"bitrate", facts.bitrateKbps);
    setNumber(record, L"duration", facts.durationMs);
    // A title tag wins over the file name, not over a title some source gave.
    if (!facts.title.empty() && (!record.hasValue(L"title") || record.value(L"title") == fileNameTitle(record.path)))
        record.properties[L"title"] = facts.title;
}

bool VideoMediaHandler::findThumbnail(const std::wstring& path, CThumbnail&)
{
    HeldVariant out;
    HeldVariant codes;
    return CVideoThumbnailManager::requestThumbnail(m_satellite, path, path + L".jpg", 1, true, true, true, &out.v,
                                                    &codes.v) == 0;
}
