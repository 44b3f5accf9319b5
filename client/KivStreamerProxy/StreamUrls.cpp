/*
 * Builds the addresses under which streams are served and tidies the names and addresses that go
 * with them. An address is made in two steps: buildStreamUrlTemplate fixes scheme, host, port,
 * session and profile and leaves three "%s" gaps, which formatStreamUrl fills later. Both must
 * agree on the percent sign, which the first doubles in fixed text and the second halves again.
 * The remaining functions stand alone: they fill date wildcards, shorten codec names and reduce an
 * address to its path.
 */
#include "kiv/streamerproxy/StreamUrls.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <ctime>
#include <cwctype>

namespace kiv::streamerproxy {

namespace {

std::wstring lowered(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The text as it must stand in a template that is formatted once more.
std::wstring escapePercent(const std::wstring& text)
{
    // A session key "a%s" is stored as "a%%s", so formatStreamUrl gives back "a%s" and does not
    // take it for a gap.
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out += c;
        if (c == L'%')
            out += L'%';
    }
    return out;
}

std::wstring twoDigits(int value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%02d", value);
    return text;
}

void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would not end.
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

StreamUrlTemplate buildStreamUrlTemplate(int32_t profileId, const std::wstring& sessionKey,
                                         const std::wstring& host, uint16_t httpPort, uint16_t rtspPort, bool audio,
                                         const VARIANT& profile, const std::wstring& query)
{
    std::wstring audioExtension, videoExtension, audioTransport, videoTransport, audioTransportUrl,
        videoTransportUrl;
    const LONG count = VUtil::GetArrayLengthEmpty(profile);
    for (LONG i = 0; i < count; ++i) {
        std::wstring name, value;
        VUtil::GetPair(profile, i, name, value);
        // Names are compared in lower case, so their spelling in the profile does not matter; if a
        // name occurs twice, the later value wins.
        const std::wstring key = lowered(name);
        if (key == L"audioextension") audioExtension = value;
        else if (key == L"videoextension") videoExtension = value;
        else if (key == L"audiotransport") audioTransport = value;
        else if (key == L"videotransport") videoTransport = value;
        else if (key == L"audiotransporturl") audioTransportUrl = value;
        else if (key == L"videotransporturl") videoTransportUrl = value;
    }
    StreamUrlTemplate result;
    std::wstring scheme;
    if (audio) {
        // A transport given specially for addresses goes before the general one.
        scheme = audioTransportUrl.empty() ? audioTransport : audioTransportUrl;
        result.extension = audioExtension;
    } else {
        scheme = videoTransportUrl.empty() ? videoTransport : videoTransportUrl;
        result.extension = videoExtension;
    }
    // Changed before the port is chosen; only "rtsp" in exactly this spelling gets the RTSP port.
    if (scheme == L"mms")
        scheme = L"http";
    const uint16_t port = scheme == L"rtsp" ? rtspPort : httpPort;
    result.text = escapePercent(scheme) + L"://" + escapePercent(host.substr(0, 1024)) + L":" +
                  std::to_wstring(port) + L"/" + escapePercent(sessionKey.substr(0, 256)) + L"/" +
                  std::to_wstring(profileId) + L"/%s/%s.%s";
    if (!query.empty())
        result.text += L"?" + escapePercent(query);
    return result;
}

std::wstring formatStreamUrl(const std::wstring& urlTemplate, const std::wstring& component, const std::wstring& name,
                             const std::wstring& extension)
{
    // The gaps are filled in this order. The values are copied as they are and not scanned again,
    // so a percent sign in a name needs no escaping. A fourth "%s" adds nothing, and a single "%"
    // at the very end stays.
    const std::wstring* fillers[] = {&component, &name, &extension};
    std::size_t next = 0;
    std::wstring out;
    for (std::size_t i = 0; i < urlTemplate.size(); ++i) {
        const wchar_t c = urlTemplate[i];
        if (c == L'%' && i + 1 < urlTemplate.size()) {
            const wchar_t d = urlTemplate[++i];
            if (d == L'%')
                out += L'%';
            else if (d == L's' && next < 3)
                out += *fillers[next++];
            // any other conversion fills nothing
            continue;
        }
        out += c;
    }
    return out;
}

// Replaces date patterns in braces: on 7 March 2024 "cam{YYMMDD}.asf" becomes "cam240307.asf". The
// first group with any other letter ends the work, so later groups stay too, as does everything
// when a brace opens the text. Each round removes a pair of braces and inserts none, so the loop
// ends.
bool replaceWildcardInUrlOn(std::wstring& url, int year, int month, int day)
{
    wchar_t fourDigits[16];
    std::swprintf(fourDigits, 16, L"%04d", year);
    const std::wstring yyyy = fourDigits, yy = twoDigits(year - 2000), mm = twoDigits(month), dd = twoDigits(day);
    bool replaced = false;
    for (;;) {
        const std::size_t open = url.find(L'{');
        if (open == std::wstring::npos || open == 0)
            break;
        const std::size_t close = url.find(L'}', open);
        if (close == std::wstring::npos)
            break;
        std::wstring part = url.substr(open + 1, close - open - 1);
        if (part.find_first_not_of(L"yYmMdD") != std::wstring::npos)
            break;
        for (auto& c : part)
            c = static_cast<wchar_t>(std::towlower(c));
        // The four-digit year must go first: otherwise "yyyy" would be taken as "yy" twice and
        // give "2424".
        replaceAll(part, L"yyyy", yyyy);
        replaceAll(part, L"yy", yy);
        replaceAll(part, L"mm", mm);
        replaceAll(part, L"dd", dd);
        url.replace(open, close - open + 1, part);
        replaced = true;
    }
    return replaced;
}

bool ReplaceWildcardInUrl(std::wstring& url)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        logError(L"CVekAtl::ReplaceWildcardInUrl::localtime_r failed");
    // The C library counts years from 1900 and months from 0.
    return replaceWildcardInUrlOn(url, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::wstring normaliseVideoCodecName(const std::wstring& name)
{
    // Only exact names match: "Windows Media Video 9" and "Windows Media Video V9" both become
    // "wmv9", while a name with anything after the number is returned unchanged.
    for (const wchar_t* version : {L"7", L"8", L"9"}) {
        if (name == std::wstring(L"Windows Media Video ") + version ||
            name == std::wstring(L"Windows Media Video V") + version)
            return std::wstring(L"wmv") + version;
    }
    return name;
}

std::wstring normaliseAudioCodecName(const std::wstring& name)
{
    // Here the words may stand anywhere in the name, so every version gives the same "wma".
    return name.find(L"Windows Media Audio") != std::wstring::npos ? L"wma" : name;
}

std::wstring toDirectFilePath(const std::wstring& url)
{
    std::wstring path = url;
    replaceAll(path, L"rtsp://", L"http://");
    const std::size_t scheme = path.find(L"://");
    if (scheme != std::wstring::npos)
        path.erase(0, scheme + 3);
    const std::size_t slash = path.find(L'/');
    if (slash != std::wstring::npos)
        path.erase(0, slash + 1);
    return path;
}

} // namespace kiv::streamerproxy
