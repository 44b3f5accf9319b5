#pragma once
// What FFmpeg may open for a medium. A URL handed to FFmpeg as a file name
// would otherwise reach every protocol it knows ("concat:", "subfile:",
// "pipe:", "data:") and let a playlist name any local file or host, so each
// open carries a protocol whitelist derived from the medium's own scheme.

#include <string>

namespace kiv::codecplugins {

struct MediumOpenPolicy {
    /// False when the URL's scheme may not be opened at all.
    bool allowed{false};
    /// The scheme as found ("http", "concat", "file" for a local path).
    std::string scheme;
    /// The name handed to FFmpeg: local paths get "file:" in front, so that a
    /// ':' in a file name is never read as a scheme.
    std::string fileName;
    /// FFmpeg's "protocol_whitelist" option.
    std::string protocolWhitelist;
    /// Whether demuxers may open further URLs (segments of a network playlist).
    bool nestedOpens{false};
};

/// The policy of a medium URL (UTF-8): local paths and "file://" URLs,
/// http(s), mms and rtsp are allowed; any other scheme is refused.
MediumOpenPolicy mediumOpenPolicy(const std::string& url);

/// The policy of a byte stream fed through callbacks, by the name of its
/// source: an HTTP download lets a demuxer fetch further http(s) URLs, any
/// other source (a TS byte stream) opens nothing further.
MediumOpenPolicy byteStreamOpenPolicy(const std::string& sourceName);

/// FFmpeg's "format_whitelist": every demuxer but those that open files
/// named by the medium's content (concat, dash).
const std::string& demuxerWhitelist();

} // namespace kiv::codecplugins
