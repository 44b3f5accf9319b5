#pragma once
// What the Windows Media audio and video handlers share: reading header
// attributes into properties (values cut at 8,192 bytes, types checked),
// the rating scales, and writing properties back through the tag table.

#include "kiv/indexing/MediaHandler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class WinMediaHandler : public MediaHandler {
public:
    /// Bytes of an attribute value that are read at most.
    static constexpr std::size_t kValueLimit = 8192;

    /// One attribute value as read: its type and at most kValueLimit bytes.
    struct Value {
        uint16_t type{0};
        std::vector<uint8_t> bytes;
        /// The text of a string value, up to its first null; false for other types.
        bool text(std::wstring& out) const;
        /// The same, also for a binary value holding UTF-16LE text.
        bool textOrBinary(std::wstring& out) const;
        /// A little-endian number of the value's width (DWORD, QWORD, WORD,
        /// BOOL); false for other types.
        bool number(uint64_t& out) const;
    };

    /// Stars 0 to 5 from the 0 to 99 scale of WM/SharedUserRating.
    static int starsFromSharedRating(uint64_t value);
    /// The WM/SharedUserRating value that reads back as stars.
    static uint32_t sharedRatingFromStars(int64_t stars);

    /// Writes one property into the file's header by the tag table; a name
    /// outside the table is logged and dropped.
    void setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value) override;

protected:
    /// logName: the class named in the warning of a dropped name.
    explicit WinMediaHandler(const wchar_t* logName) : m_logName(logName) {}

    /// Reads an attribute of the open file; false when it is missing.
    static bool read(const wchar_t* attribute, Value& value);
    /// A text attribute into property when the record has no value for it;
    /// nonEmpty: only a non-empty text.
    static void readText(FileRecord& record, const wchar_t* property, const wchar_t* attribute,
                         bool nonEmpty = false);
    /// duration and bitrate (from Bitrate, else OptimalBitrate).
    static void readDurationAndBitrate(FileRecord& record);
    /// rating from WM/SharedUserRating, else from Rating (0 to 255).
    static void readRating(FileRecord& record);

    /// Closes the open header when it goes.
    struct OpenedHeader {
        ~OpenedHeader();
    };

private:
    struct TagEntry {
        std::wstring attribute;
        uint16_t type;
    };
    void fillTagTable();
    static void write(const std::wstring& attribute, uint16_t type, const std::wstring& value);

    const wchar_t* m_logName;
    std::map<std::wstring, TagEntry> m_tagTable;
};
