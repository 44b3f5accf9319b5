#pragma once
// One file or item that a media source hands to the media handlers: its
// full path and the property map that the source and the handlers fill.

#include "kiv/store/PropertyQueue.h"

#include <string>

struct FileRecord {
    std::wstring path;
    VectorInfo_s properties;

    /// The value of name; empty when absent. Never inserts.
    const std::wstring& value(const std::wstring& name) const
    {
        static const std::wstring empty;
        const auto it = properties.find(name);
        return it == properties.end() ? empty : it->second;
    }
};
