#pragma once
// A query of the media library's search language that a container carries,
// with the grouping and order of its answer.

#include <cstdint>
#include <string>

struct SearchQuery {
    /// The properties read for every item (a photo's size and orientation
    /// give the size of what its listing announces, a file's path the size
    /// of a file sent as it is; the library reads the path of every item
    /// anyway; a medium's codecs, container and protection, with its path and
    /// bit rate, are what its stream URL is made from).
    static constexpr const wchar_t* kDefaultFields =
        L"kivMediumId,mediaType,title,artist,composer,album,trackNumber,genre,bitrate,duration,thumbnailId,rating,tags,"
        L"creationDate,width,height,orientation,path,sampleRate,audioChannels,vcodec,acodec,container,isDRMProtected,"
        L"streamFormat";
    /// What a photo's entry is made of: a listing that holds only photos
    /// asks for these, less than half of the default's texts per item.
    static constexpr const wchar_t* kPhotoFields = L"kivMediumId,mediaType,title,rating,tags,creationDate,width,height,orientation";
    /// In childClassOverride: no override, the container's own child class.
    static constexpr int32_t kNoClassOverride = 9;

    SearchQuery(const std::wstring& q = std::wstring(), const std::wstring& sortBy = std::wstring(),
                bool alphabetical = true, const std::wstring& groupBy = std::wstring(),
                int32_t childClassOverride = kNoClassOverride)
        : q(q), fields(kDefaultFields), groupBy(groupBy), sortBy(sortBy), alphabetical(alphabetical),
          childClassOverride(childClassOverride)
    {
    }

    std::wstring q;
    std::wstring fields;
    std::wstring groupBy;
    std::wstring sortBy;
    bool alphabetical{true};
    int32_t start{0};
    int32_t count{0};
    int32_t childClassOverride{kNoClassOverride};
};

/// One combining step of the container ids' hash, in 32-bit arithmetic:
/// seed ^= value + 0x9E3779B9 + (seed << 6) + (seed >> 2).
void hashCombine32(uint32_t& seed, uint32_t value);
/// The hash of a text over its UTF-16 code units (a character above U+FFFF
/// counts as its surrogate pair), each combined from seed 0.
uint32_t hashText16(const std::wstring& text);
/// The hash of every field of a query, in declaration order.
uint32_t hashQuery(const SearchQuery& query);
