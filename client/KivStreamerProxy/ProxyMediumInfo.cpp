#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include <cstring>
#include <cwctype>

namespace kiv::streamerproxy {

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool holds(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

} // namespace

ProxyMediumInfo::ProxyMediumInfo(const std::wstring& mediumId) : m_mediumId(mediumId), m_isWeb(mediumId.empty()) {}

void ProxyMediumInfo::setProperties(const std::wstring& path, const std::wstring& mediaType,
                                    const std::wstring& streamFormat, int32_t bitrate, int32_t width, int32_t height,
                                    const std::wstring& videoCodec, const std::wstring& audioCodec,
                                    const std::wstring& container, bool drmProtected, int32_t duration,
                                    const std::wstring& pvrState)
{
    m_path = path;
    m_mediaType = mediaType;
    m_streamFormat = streamFormat;
    m_bitrate = bitrate;
    m_width = width;
    m_height = height;
    m_videoCodec = videoCodec;
    m_audioCodec = audioCodec;
    m_container = container;
    m_drmProtected = drmProtected;
    m_duration = duration;
    m_pvrState = pvrState;

    // A webcam is a local device although its kind starts like a web medium's.
    if (holds(mediaType, L"tv.webcam"))
        m_isWeb = false;
    else
        m_isWeb = startsWith(mediaType, L"tv.web") || startsWith(mediaType, L"audio.web") ||
                  m_mimeType == L"application/x-download";
    m_isTvChannel = !m_isWeb && startsWith(mediaType, L"tv.channel");
    m_isAudio = startsWith(mediaType, L"audio");
}

bool ProxyMediumInfo::isLiveDevice() const
{
    if (holds(m_mediaType, L".recorded"))
        return false;
    return holds(m_mediaType, L"tv.channel.dvbt") || holds(m_mediaType, L"tv.channel.atsc") ||
           holds(m_mediaType, L"tv.channel.analog") || m_mediaType == L"tv.webcam";
}

bool ProxyMediumInfo::isRemote() const { return holds(m_path, L"://") || m_isWeb; }

bool ProxyMediumInfo::isPlaylist() const { return holds(m_mediaType, L"playlist"); }

std::wstring ProxyMediumInfo::extension() const
{
    const std::size_t dot = m_path.rfind(L'.');
    if (dot == std::wstring::npos)
        return std::wstring();
    const std::size_t slash = m_path.find_last_of(L"/\\");
    if (slash != std::wstring::npos && slash > dot)
        return std::wstring();
    std::wstring ext = m_path.substr(dot + 1);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return ext;
}

void ProxyMediumInfo::fillDefaultFormat()
{
    const std::wstring ext = extension();
    std::wstring container = ext, audio, video;
    if (ext == L"wma") {
        container = L"asf";
        audio = L"wma";
    } else if (ext == L"wmv" || ext == L"asf") {
        container = L"asf";
        audio = L"wma";
        video = L"wmv";
    } else {
        static const wchar_t* const audioExtensions[] = {L"aac", L"aiff", L"flac", L"fla", L"mp1",  L"mp2",
                                                         L"mp3", L"mp4",  L"m4a",  L"nsa", L"ogg",  L"mid",
                                                         L"midi", L"rmi", L"wav"};
        for (const wchar_t* known : audioExtensions)
            if (ext == known)
                audio = ext;
    }
    if (m_container.empty())
        m_container = container;
    if (m_audioCodec.empty())
        m_audioCodec = audio;
    if (m_videoCodec.empty())
        m_videoCodec = video;
}

bool ProxyMediumInfo::hasMidiOrGpExtension() const
{
    const std::wstring ext = extension();
    for (const wchar_t* prefix : {L"mid", L"rmi", L"kar", L"smf", L"gp"})
        if (startsWith(ext, prefix))
            return true;
    return false;
}

} // namespace kiv::streamerproxy
