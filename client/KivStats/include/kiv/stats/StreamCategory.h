#pragma once
// The category stored with every recorded stream, and the rules that choose
// it from the medium's information.

#include <string>

enum StreamCategory {
    kStreamLiveTV = 0,
    kStreamRecordedTV = 1,
    kStreamVideo = 2,
    kStreamMusic = 3,
    kStreamOther = 4,
    kStreamWebcam = 5,
    /// No rule matched: the stream is not recorded.
    kStreamUnknown = -1
};

/// The first matching rule over the medium's "mediaType", "mimetype" and id
/// (texts compared with case).
StreamCategory classifyStream(const std::wstring& mediaType, const std::wstring& mimetype,
                              const std::wstring& mediumId);
