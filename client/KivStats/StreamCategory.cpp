#include "kiv/stats/StreamCategory.h"

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

StreamCategory classifyStream(const std::wstring& mediaType, const std::wstring& mimetype,
                              const std::wstring& mediumId)
{
    if (startsWith(mediaType, L"tv.webcam") || startsWith(mediumId, L"D"))
        return kStreamWebcam;
    if (startsWith(mediaType, L"tv.channel") || startsWith(mimetype, L"video/x-tv"))
        return kStreamLiveTV;
    // Before the video rules: a recording is a video file too.
    if (mediaType == L"video.file.recorded" || mimetype == L"video/x-ms-dvr")
        return kStreamRecordedTV;
    if (startsWith(mediaType, L"video.file") || startsWith(mimetype, L"video"))
        return kStreamVideo;
    if (startsWith(mediaType, L"audio.file") || startsWith(mimetype, L"audio"))
        return kStreamMusic;
    // Web pages and web streams ("tv.web...", "audio.web..."; cameras are taken above).
    if (startsWith(mediaType, L"tv.web") || startsWith(mediaType, L"audio.web"))
        return kStreamOther;
    return kStreamUnknown;
}
