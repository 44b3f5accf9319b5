#pragma once
// The answer of a profile request: a user's seconds per category and the top
// lists of artists, TV channels, TV programs and devices.

#include "kiv/stats/StatTopList.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>

class CUserProfile {
public:
    /// Four lists of listSize entries (bounded as StatTopList does).
    explicit CUserProfile(int32_t listSize);
    virtual ~CUserProfile() = default;

    /// [live, recorded, video, music, devices, channels, programs, artists]:
    /// totals as I4, each list as [count, [name, seconds, bit rate]...];
    /// numbers travel as their low 32 bits. The old content of out is cleared.
    void toVariant(VARIANT& out) const;

    int64_t liveTV{0};
    int64_t recordedTV{0};
    int64_t music{0};
    int64_t video{0};
    StatTopList artists;
    StatTopList channels;
    StatTopList programs;
    StatTopList devices;
};
