#pragma once
// What the stream proxy knows of one medium: the media library's properties
// of it, its kind (remote, playlist, audio, TV channel) and its default
// container and codecs. Filled by the media library client.

#include <cstdint>
#include <string>

namespace kiv::streamerproxy {

class ProxyMediumInfo {
public:
    /// Every text empty, every number 0, needs-transcoding set; a medium
    /// without an id is taken for a web medium until its properties say otherwise.
    explicit ProxyMediumInfo(const std::wstring& mediumId = std::wstring());

    /// Stores the library's properties and derives the web, TV-channel and audio flags.
    void setProperties(const std::wstring& path, const std::wstring& mediaType, const std::wstring& streamFormat,
                       int32_t bitrate, int32_t width, int32_t height, const std::wstring& videoCodec,
                       const std::wstring& audioCodec, const std::wstring& container, bool drmProtected,
                       int32_t duration, const std::wstring& pvrState);

    /// The path holds "://", else the web flag.
    bool isRemote() const;
    /// The media type names a playlist anywhere.
    bool isPlaylist() const;
    /// The lower-cased text after the path's last dot, when that dot belongs
    /// to the last path segment; else empty.
    std::wstring extension() const;
    /// Fills the empty container and codecs from the extension.
    void fillDefaultFormat();
    /// MIDI or Guitar Pro files, by extension.
    bool hasMidiOrGpExtension() const;

    void setMediumId(const std::wstring& id) { m_mediumId = id; }
    void setDirectFilePath(const std::wstring& path) { m_directFilePath = path; }
    void setPath(const std::wstring& path) { m_path = path; }
    void setStreamFormat(const std::wstring& format) { m_streamFormat = format; }
    void setMimeType(const std::wstring& mimeType) { m_mimeType = mimeType; }
    void setWeb(bool web) { m_isWeb = web; }
    void setBitrate(int32_t kbps) { m_bitrate = kbps; }
    void setMediaType(const std::wstring& mediaType) { m_mediaType = mediaType; }

    const std::wstring& mediumId() const { return m_mediumId; }
    const std::wstring& directFilePath() const { return m_directFilePath; }
    const std::wstring& path() const { return m_path; }
    const std::wstring& streamFormat() const { return m_streamFormat; }
    const std::wstring& mediaType() const { return m_mediaType; }
    const std::wstring& audioCodec() const { return m_audioCodec; }
    const std::wstring& videoCodec() const { return m_videoCodec; }
    const std::wstring& pvrState() const { return m_pvrState; }
    const std::wstring& container() const { return m_container; }
    const std::wstring& mimeType() const { return m_mimeType; }
    bool isAudio() const { return m_isAudio; }
    bool isTvChannel() const { return m_isTvChannel; }
    /// A tuner's channel or a webcam as it happens (not a recording of one):
    /// its device feeds one stream at a time, which every viewer shares.
    bool isLiveDevice() const;
    bool isWeb() const { return m_isWeb; }
    bool needsTranscoding() const { return m_needsTranscoding; }
    bool isDrmProtected() const { return m_drmProtected; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t bitrate() const { return m_bitrate; }
    int32_t duration() const { return m_duration; }

private:
    std::wstring m_mediumId;
    std::wstring m_directFilePath;
    bool m_isAudio{false};
    bool m_isTvChannel{false};
    bool m_isWeb{false};
    bool m_needsTranscoding{true};
    std::wstring m_path;
    std::wstring m_streamFormat;
    int32_t m_width{0};
    int32_t m_height{0};
    int32_t m_bitrate{0};
    int32_t m_duration{0};
    bool m_drmProtected{false};
    std::wstring m_mediaType;
    std::wstring m_audioCodec;
    std::wstring m_videoCodec;
    std::wstring m_pvrState;
    std::wstring m_container;
    std::wstring m_mimeType;
};

} // namespace kiv::streamerproxy
