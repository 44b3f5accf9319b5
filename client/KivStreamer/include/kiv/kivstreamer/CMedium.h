#pragma once
// One item that the streaming service streams: a library medium, a web URL or
// an error text, with the media-type rules that decide how it is handled and
// the per-item media information that an engine receives.

#include "kiv/platform/OleAuto.h"

#include <string>

class CMedium {
public:
    CMedium() = default;
    CMedium(std::wstring id, std::wstring path, std::wstring mediaType);
    CMedium(std::wstring id, std::wstring path, std::wstring mediaType, std::wstring artist, std::wstring title,
            std::wstring album, std::wstring genre, std::wstring medium, std::wstring channel, int duration);
    /// From the media library's answer (name/value pairs); clears info. A
    /// malformed answer is logged and the item keeps what could be read.
    CMedium(const std::wstring& requestedId, VARIANT& info);

    /// Fills the item from name/value pairs (names ignoring case) and clears info; throws for a non-array.
    void fillFromInfo(const std::wstring& requestedId, VARIANT& info);

    const std::wstring& getId() const { return m_id; }
    const std::wstring& getRequestedId() const { return m_requestedId; }
    const std::wstring& getPath() const { return m_path; }
    void setPath(const std::wstring& path) { m_path = path; }
    const std::wstring& getMediaType() const { return m_mediaType; }
    void setMediaType(const std::wstring& type) { m_mediaType = type; }
    const std::wstring& getTitle() const { return m_title; }
    const std::wstring& getAlbum() const { return m_album; }
    const std::wstring& getMedium() const { return m_medium; }
    const std::wstring& getChannel() const { return m_channel; }
    int getDuration() const { return m_duration; }

    bool isAudio() const;
    bool isPlaylist() const;
    /// The path's extension names a playlist or link document ("asx", "m3u", ...).
    bool hasPlaylistExtension() const;
    bool isDigitalTV() const;
    bool isAnalogTV() const;
    bool isWeb() const;
    bool isWebcam() const;
    bool isLiveTV() const;

    /// The 13-element media information for an engine: date for the date
    /// wildcards of web URLs ("YYYY-MM-DD", else today), resume position in ms.
    /// A negative duration is set to 0 first.
    void toMediaInfo(VARIANT& out, const std::wstring& date, int resumeMs);

private:
    std::wstring m_id;
    std::wstring m_requestedId;
    std::wstring m_path;
    std::wstring m_mediaType;
    std::wstring m_artist;
    std::wstring m_title;
    std::wstring m_album;
    std::wstring m_genre;
    std::wstring m_medium;
    std::wstring m_channel;
    int m_duration{0};
};
