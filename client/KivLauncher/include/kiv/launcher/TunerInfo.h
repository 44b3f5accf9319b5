#pragma once
// One TV tuner as the TV pages know it: its display name, the device path the
// preview and the channel scan open, and its kind ("digital", "analog", or a
// media type such as "device.tv.atsc").

#include <string>

struct TunerInfo {
    TunerInfo(std::wstring name, std::wstring path, std::wstring type)
        : name(std::move(name)), path(std::move(path)), type(std::move(type))
    {
    }

    std::wstring name;
    std::wstring path;
    std::wstring type;
};
