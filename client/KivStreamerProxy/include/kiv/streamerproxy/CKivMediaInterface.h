#pragma once
// The stream proxy's client of the media library ("KivMediaV2", reached as
// "Any"): media records, searches, playlists, thumbnails, the now-playing
// list and the accounts. Every operation answers a code; nothing is thrown.

#include "kiv/streamerproxy/AccountPasswords.h"
#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include "kiv/platform/OleAuto.h"

#include <string>
#include <vector>

namespace kiv::streamerproxy {

class CKivMediaInterface {
public:
    /// Whether the library gives the medium an audio media type.
    static bool IsAudio(const std::wstring& user, const std::wstring& mediumId);
    /// The medium's thumbnail id: 0, a search code, or 404.
    static int GetThumbnailId(const std::wstring& user, const std::wstring& mediumId, std::wstring& thumbnailId);
    /// Five name/value pairs ("Format", "bitrate", "x", "y", "mediaType"): 0 or E_FAIL.
    static int GetURLInfo(const ProxyMediumInfo& medium, VARIANT* out);
    /// Stores the media as the user's now-playing list; the empty playlist id
    /// and kind are chosen from the first medium.
    static int UpdateNowPlaying(const std::wstring& user, std::wstring& playlistId, std::wstring& kind,
                                std::vector<ProxyMediumInfo> media, std::wstring& newPlaylistId);
    /// The accounts' passwords by login.
    static int ListUsers(AccountPasswords& users);
    /// Rebuilds media from the library's records of their ids, playlists
    /// expanded: 0, the library's code, 404 (no id) or 25.
    static int GetMediumInfoList(const std::wstring& user, std::vector<ProxyMediumInfo>& media, VARIANT* answer);
    /// The records of a list of ids, of a search or of a playlist (each may be
    /// empty); answer receives the library's last answer (a search's with the
    /// rows of its playlists merged in).
    static int GetMediaInfo(const std::wstring& user, const VARIANT& mediumIds, std::vector<ProxyMediumInfo>& media,
                            const VARIANT& searchParameters, const VARIANT& playlistParameters, VARIANT* answer);

    /// The records of a list of medium ids whose every element carries the
    /// facts the caller's own listing of the library gave it ([id, "", "",
    /// "", pairs of the library's names]), so no second look-up is made;
    /// false, media untouched, when any element lacks them or names a web
    /// medium or a playlist (those are asked of the library as before).
    static bool MediaFromListing(const VARIANT& mediumIds, std::vector<ProxyMediumInfo>& media);

    /// The search language's form of a text value: quoted, so that it is one
    /// value whatever it holds.
    static std::wstring quotedSearchValue(const std::wstring& value);
};

} // namespace kiv::streamerproxy
