#include "kiv/kivstreamer/CMedium.h"

#include "kiv/kivstreamer/DateWildcards.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Format.h"
#include "kiv/contracts/MediumInfoAnswer.h"
#include "kiv/vek/VUtil.h"

#include <cwchar>
#include <cwctype>
#include <optional>
#include <utility>

namespace {

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

/// part occurs, and not only at the first character.
bool containsAfterFirst(const std::wstring& text, const wchar_t* part)
{
    const std::size_t at = text.find(part);
    return at != std::wstring::npos && at > 0;
}

} // namespace

CMedium::CMedium(std::wstring id, std::wstring path, std::wstring mediaType)
    : m_id(std::move(id)), m_path(std::move(path)), m_mediaType(std::move(mediaType))
{
}

CMedium::CMedium(std::wstring id, std::wstring path, std::wstring mediaType, std::wstring artist, std::wstring title,
                 std::wstring album, std::wstring genre, std::wstring medium, std::wstring channel, int duration)
    : m_id(std::move(id)), m_path(std::move(path)), m_mediaType(std::move(mediaType)), m_artist(std::move(artist)),
      m_title(std::move(title)), m_album(std::move(album)), m_genre(std::move(genre)), m_medium(std::move(medium)),
      m_channel(std::move(channel)), m_duration(duration)
{
}

CMedium::CMedium(const std::wstring& requestedId, VARIANT& info)
{
    try {
        fillFromInfo(requestedId, info);
    } catch (const VekException& e) {
        logError(L"CMedium::CMedium threw exception %ls", e.getMessage());
        VariantClear(&info);
    }
}

void CMedium::fillFromInfo(const std::wstring& requestedId, VARIANT& info)
{
    m_requestedId = requestedId;
    const MediumInfoAnswer pairs = MediumInfoAnswer::fromPairs(info);
    const std::wstring kivMediumId = pairs.find(L"kivMediumId").value_or(L"");
    const std::wstring mediumId = pairs.find(L"mediumId").value_or(L"");
    m_id = !kivMediumId.empty() ? kivMediumId : !mediumId.empty() ? mediumId : requestedId;
    const std::pair<const wchar_t*, std::wstring*> fields[] = {
        {L"medium", &m_medium}, {L"path", &m_path},   {L"mediaType", &m_mediaType}, {L"artist", &m_artist},
        {L"album", &m_album},   {L"title", &m_title}, {L"channel", &m_channel},     {L"genre", &m_genre},
    };
    for (const auto& field : fields)
        if (const std::optional<std::wstring> value = pairs.find(field.first))
            *field.second = *value;
    const std::optional<std::wstring> duration = pairs.find(L"duration");
    m_duration = duration ? static_cast<int>(std::wcstol(duration->c_str(), nullptr, 10)) : 0;
    // What was read before a malformed pair is kept; the pair is reported.
    pairs.check();
    VariantClear(&info);
}

bool CMedium::isAudio() const { return contains(m_mediaType, L"audio"); }

bool CMedium::isPlaylist() const { return m_mediaType.rfind(L"playlist", 0) == 0 || hasPlaylistExtension(); }

bool CMedium::hasPlaylistExtension() const
{
    const std::size_t dot = m_path.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    std::wstring extension = m_path.substr(dot + 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(c));
    const std::size_t query = extension.find(L'?');
    if (query != std::wstring::npos && query > 0) extension.resize(query);
    static const wchar_t* const kLists[] = {L"asx", L"m3u", L"pls", L"smil", L"qtl",
                                            L"ram", L"wmx", L"wax", L"wvx", L"aspx"};
    for (const wchar_t* list : kLists)
        if (extension == list) return true;
    return false;
}

bool CMedium::isDigitalTV() const
{
    return !contains(m_mediaType, L".recorded") &&
           (contains(m_mediaType, L"tv.channel.atsc") || contains(m_mediaType, L"tv.channel.dvbt"));
}

bool CMedium::isAnalogTV() const
{
    return contains(m_mediaType, L"tv.channel.analog") && !contains(m_mediaType, L".recorded");
}

bool CMedium::isWeb() const
{
    return !contains(m_mediaType, L".recorded") && containsAfterFirst(m_mediaType, L".web") &&
           !contains(m_mediaType, L".webcam");
}

bool CMedium::isWebcam() const { return !contains(m_mediaType, L".recorded") && m_mediaType == L"tv.webcam"; }

bool CMedium::isLiveTV() const
{
    return !contains(m_mediaType, L".recorded") && (isDigitalTV() || isAnalogTV() || isWebcam());
}

void CMedium::toMediaInfo(VARIANT& out, const std::wstring& date, int resumeMs)
{
    if (m_duration < 0) m_duration = 0;
    VariantClear(&out);
    VUtil::CreateVariantArray(out, 13);
    // The library's web types begin with these names ("tv.web", "audio.web"),
    // so they are looked for anywhere, the first character included. A camera
    // ("tv.webcam...") also begins with "tv.web", but its path names a capture
    // device whose braces ("{ff}") are part of the name, not date fields.
    const bool webUrl = (contains(m_mediaType, L"audio.web") || contains(m_mediaType, L"tv.web")) &&
                        !contains(m_mediaType, L".webcam");
    VUtil::PutPair(out, 0, L"path", webUrl ? kiv::kivstreamer::expandDateWildcards(m_path, date) : m_path);
    VUtil::PutPair(out, 1, L"mediaType", m_mediaType);
    VUtil::PutPair(out, 2, L"author", m_artist);
    VUtil::PutPair(out, 3, L"title", m_title);
    VUtil::PutPair(out, 4, L"album", m_album);
    VUtil::PutPair(out, 5, L"channel", m_channel);
    VUtil::PutPair(out, 6, L"channelMedium", m_medium);
    VUtil::PutPair(out, 7, L"genre", m_genre);
    VUtil::PutPair(out, 8, L"duration", kiv::platform::formatWide(L"%d", m_duration));
    if (!m_medium.empty()) {
        VUtil::PutPair(out, 10, L"topText", m_channel);
        VUtil::PutPair(out, 11, L"subText", m_title);
    } else if (resumeMs >= 1) {
        const int hours = resumeMs / 3600000;
        const int minutes = resumeMs / 60000 - hours * 60;
        const int seconds = resumeMs / 1000 - (resumeMs / 60000) * 60;
        VUtil::PutPair(out, 10, L"topText", kiv::platform::formatWide(L"Resuming: %02d:%02d:%02d", hours, minutes, seconds));
        VUtil::PutPair(out, 11, L"subText", L"");
    }
    VUtil::PutPair(out, 12, L"overlayDuration", L"15");
}
