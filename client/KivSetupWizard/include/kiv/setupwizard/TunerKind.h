#pragma once
// What the TV set-up pages read from a tuner's type: whether it is the
// analog tuner, and the media type of its channels in the TV-guide module.
// Types compare without case; the launcher's short kinds ("analog",
// "digital") are understood beside the media types ("device.tv.analog",
// "device.tv.dvbt", "device.tv.atsc").

#include <string>

class TunerKind {
public:
    static bool isAnalog(const std::wstring& tunerType);
    /// "tv.channel.analog", "tv.channel.dvbt", or else "tv.channel.atsc".
    static std::wstring channelsMediaType(const std::wstring& tunerType);
};
