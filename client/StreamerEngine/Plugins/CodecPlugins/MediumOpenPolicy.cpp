#include "kiv/codecplugins/MediumOpenPolicy.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <strings.h>

#include <cctype>
#include <cstring>

namespace kiv::codecplugins {

namespace {

constexpr const char* kHttpWhitelist = "http,https,tcp,tls";
// A name no protocol has: nothing may be opened.
constexpr const char* kNothing = "none";

// The scheme that FFmpeg would read at the start of the text: scheme
// characters up to a ':' ("subfile," also opens one); empty otherwise.
std::string leadingScheme(const std::string& url)
{
    static const char* kSchemeChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    const std::size_t length = std::strspn(url.c_str(), kSchemeChars);
    if (length == 0 || length >= url.size())
        return {};
    if (url[length] == ':')
        return url.substr(0, length);
    // Only a comma form gets here, as a colon was handled above; the eight characters compared
    // include the comma.
    if (url.compare(0, 8, "subfile,") == 0)
        return "subfile";
    return {};
}

// Whether FFmpeg has an input protocol of that name.
bool isFFmpegProtocol(const std::string& name)
{
    void* state = nullptr;
    while (const char* protocol = avio_enum_protocols(&state, 0))
        if (strcasecmp(protocol, name.c_str()) == 0)
            return true;
    return false;
}

// The "file:" prefix stops FFmpeg from finding a scheme inside the path: "concat:a" becomes
// "file:concat:a", one plain file name.
MediumOpenPolicy localFile(const std::string& path)
{
    MediumOpenPolicy policy;
    policy.allowed = true;
    policy.scheme = "file";
    policy.fileName = "file:" + path;
    policy.protocolWhitelist = "file";
    return policy;
}

} // namespace

MediumOpenPolicy mediumOpenPolicy(const std::string& url)
{
    const std::size_t sep = url.find("://");
    std::string scheme = leadingScheme(url);
    if (sep == std::string::npos || scheme.size() != sep || scheme == "subfile") {
        // A path. One that begins with a name of FFmpeg's protocols
        // ("concat:a|b") is refused rather than guessed at.
        if (!scheme.empty() && isFFmpegProtocol(scheme) && strcasecmp(scheme.c_str(), "file") != 0) {
            MediumOpenPolicy refused;
            refused.scheme = scheme;
            return refused;
        }
        if (!scheme.empty() && strcasecmp(scheme.c_str(), "file") == 0)
            return localFile(url.substr(5));
        return localFile(url);
    }
    // Schemes match in any case, but fileName below keeps the address as it was given.
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "file")
        return localFile(url.substr(sep + 3));
    MediumOpenPolicy policy;
    policy.scheme = scheme;
    policy.fileName = url;
    if (scheme == "http" || scheme == "https") {
        policy.protocolWhitelist = kHttpWhitelist;
        policy.nestedOpens = true;
    } else if (scheme == "mms" || scheme == "mmsh" || scheme == "mmst") {
        policy.protocolWhitelist = "mmsh,mmst,tcp";
    } else if (scheme == "rtsp") {
        policy.protocolWhitelist = "rtsp,rtp,udp,tcp";
    } else {
        return policy; // refused
    }
    policy.allowed = true;
    return policy;
}

// A colon after http or https is enough here, without "://". Any other source is allowed too, but
// with a whitelist that lets it open nothing further.
MediumOpenPolicy byteStreamOpenPolicy(const std::string& sourceName)
{
    MediumOpenPolicy policy;
    policy.allowed = true;
    policy.fileName = sourceName;
    const std::string scheme = leadingScheme(sourceName);
    if (strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0) {
        policy.scheme = scheme;
        policy.protocolWhitelist = kHttpWhitelist;
        policy.nestedOpens = true;
    } else {
        policy.scheme = "bytestream";
        policy.protocolWhitelist = kNothing;
    }
    return policy;
}

// Built once on first use, so the reference stays good for later calls. FFmpeg names such as
// "mov,mp4,m4a" go in whole and add several entries.
const std::string& demuxerWhitelist()
{
    static const std::string list = [] {
        std::string names;
        void* state = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            const std::string name = format->name;
            if (name == "concat" || name == "dash")
                continue;
            if (!names.empty())
                names += ',';
            names += name;
        }
        return names;
    }();
    return list;
}

} // namespace kiv::codecplugins
