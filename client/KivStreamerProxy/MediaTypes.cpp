#include "kiv/streamerproxy/MediaTypes.h"

#include "kiv/platform/Text.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cwctype>

namespace kiv::streamerproxy {

namespace {

struct MimeRow {
    const wchar_t* extensions[6];
    const wchar_t* video;
    const wchar_t* audio;
};

// The first row holding the extension wins.
const MimeRow kMimeTable[] = {
    {{L"mp3"}, L"audio/mpeg", L"audio/mpeg"},
    {{L"3gp"}, L"video/3gpp", L"audio/3gpp"},
    {{L"divx"}, L"video/divx", L"video/divx"},
    {{L"aa"}, L"audio/audible", L"audio/audible"},
    {{L"flv"}, L"video/x-flv", L"video/x-flv"},
    {{L"mid", L"midi", L"rmi", L"rmid", L"kar", L"smf"}, L"audio/midi", L"audio/midi"},
    {{L"m4a"}, L"audio/mp4", L"audio/mp4"},
    {{L"wma"}, L"audio/x-ms-wma", L"audio/x-ms-wma"},
    {{L"wav"}, L"audio/wav", L"audio/wav"},
    {{L"raw"}, L"audio/L16;rate=44100;channels=2", L"audio/L16;rate=44100;channels=2"},
    {{L"ogg"}, L"audio/x-ogg", L"audio/x-ogg"},
    {{L"asf", L"wmv"}, L"video/x-ms-wmv", L"video/x-ms-wmv"},
    {{L"avi"}, L"video/avi", L"video/avi"},
    {{L"mov"}, L"video/quicktime", L"video/quicktime"},
    {{L"vob", L"mpg", L"mpeg"}, L"video/mpeg", L"video/mpeg"},
    {{L"mp4"}, L"video/mp4", L"audio/mp4"},
    {{L"mp4v", L"m4v"}, L"video/mp4", L"video/mp4"},
    {{L"ra", L"ram"}, L"audio/x-pn-realaudio", L"audio/x-pn-realaudio"},
    {{L"rm"}, L"video/vnd.rn-realvideo", L"audio/x-pn-realaudio"},
    {{L"mkv"}, L"video/x-matroska", L"audio/x-matroska"},
    // An MPEG transport stream is MPEG video to players ("video/ts" is no type).
    {{L"ts", L"m2ts", L"mts"}, L"video/mpeg", L"video/mpeg"},
};

} // namespace

std::wstring mimeTypeForExtension(const std::wstring& extension, bool audio)
{
    std::wstring ext = extension;
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    for (const MimeRow& row : kMimeTable)
        for (const wchar_t* known : row.extensions)
            if (known && ext == known)
                return audio ? row.audio : row.video;
    return (audio ? L"audio/" : L"video/") + ext;
}

std::string md5Hex(const std::wstring& text)
{
    const std::string bytes = kiv::platform::wideToUtf8(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::wstring maskedSessionKey(const std::wstring& key) { return key.substr(0, 4) + L"****"; }

} // namespace kiv::streamerproxy
