#pragma once
// One finished stream as the stream proxy reports it.

#include <cstdint>
#include <string>

class CStreamInfo {
public:
    virtual ~CStreamInfo() = default;

    std::wstring login;
    std::wstring mediumId;
    /// Seconds since 1970-01-01 00:00:00, no time zone applied.
    int64_t startTime{0};
    int32_t duration{0};
    int32_t bitrate{0};
    int32_t deviceType{0};
    std::wstring deviceName;
    /// 1 when the stream went straight to the player, 0 when relayed.
    int32_t streamType{0};
    int32_t streamFormat{0};
};
