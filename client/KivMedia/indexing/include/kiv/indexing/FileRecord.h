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
    /// True when name is present with a non-empty value.
    bool hasValue(const std::wstring& name) const { return !value(name).empty(); }
    /// Sets name to value only when name is absent (an empty entry stays).
    void setWhenAbsent(const std::wstring& name, const std::wstring& value) { properties.emplace(name, value); }

    /// The number of numbered keywords present from "tags1" on without a gap
    /// (presence counts, not the value).
    int countTags() const;
    /// Appends the keywords of text as "tags<count+1>", "tags<count+2>", ...:
    /// the trimmed, lower-cased tokens between the keyword separators,
    /// one-character tokens and tokens already among "tags1".."tags<count>"
    /// dropped. Returns the count after the last one.
    int addKeywordTags(const std::wstring& text, int count);
};
