#pragma once
// The library's medium description, which is also the MapGeneric of its
// metadata.

#include "kiv/streamer/Export.h"
#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescription.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kiv::streamer {

class KIV_STREAMER_API MediumDescriptionInternal : public MediumDescription, public MapGeneric {
public:
    /// Name/value pairs of a stream request's medium, in their order.
    using RequestPairs = std::vector<std::pair<std::string, std::string>>;

    /// The empty description.
    MediumDescriptionInternal() = default;
    /// The empty description; a non-null URL is stored and processed.
    explicit MediumDescriptionInternal(const char* url);
    /// A copy of source (nothing for null): the URL is processed again (with
    /// its HEAD request), then every field is taken from source's getters and
    /// its metadata copied whole.
    explicit MediumDescriptionInternal(const MediumDescription* source);
    /// From a request's medium map: every pair into the metadata (a later
    /// pair wins), then url, author, title, album, channel, MIME type and
    /// duration (300000 ms when missing) read back from it, and the URL processed.
    explicit MediumDescriptionInternal(const RequestPairs& request);
    ~MediumDescriptionInternal() override;
    MediumDescriptionInternal(const MediumDescriptionInternal&) = delete;
    MediumDescriptionInternal& operator=(const MediumDescriptionInternal&) = delete;

    void setUrl(const char* url) override;
    const char* getUrl() override;
    uint64_t getDuration() override;
    void setDuration(uint64_t ms) override;
    uint64_t getSize() override;
    void setSize(uint64_t bytes) override;
    /// The explicit bitrate, else size / whole seconds of duration: bytes per
    /// second (no factor of 8), 0 for 1000 ms or less.
    uint64_t getBitrate() override;
    void setBitrate(uint64_t bitrate) override;
    /// A bitrate was set (bits per second); getBitrate derives none then.
    bool hasExplicitBitrate() const { return m_bitrate != 0; }
    void setSeekable(bool seekable) override;
    bool isSeekable() override;
    void setLive(bool live) override;
    bool isLive() override;
    void setExtraFlag(bool flag) override;
    bool getExtraFlag() override;
    const char* getExtension() override;
    const char* getProtocol() override;
    const char* getMimeType() override;
    void setExtension(const char* extension) override;
    void setProtocol(const char* protocol) override;
    void setMimeType(const char* mimeType) override;
    void setAlbum(const char* album) override;
    const char* getAlbum() override;
    void setTitle(const char* title) override;
    const char* getTitle() override;
    void setAuthor(const char* author) override;
    const char* getAuthor() override;
    void setExtraText2(const char* text) override;
    const char* getExtraText2() override;
    void setChannel(const char* channel) override;
    const char* getChannel() override;
    void setExtraText1(const char* text) override;
    const char* getExtraText1() override;
    int getExtraNumber1() override;
    void setExtraNumber1(int value) override;
    int getExtraNumber2() override;
    void setExtraNumber2(int value) override;
    int getWidth() override;
    void setWidth(int width) override;
    int getHeight() override;
    void setHeight(int height) override;
    MapGeneric* getMetadata() override;
    void setMetadata(const char* key, const char* value) override;
    /// The URL as wide text.
    virtual std::wstring getUrlW();

    /// The metadata value under the lower-cased key, or null.
    const char* getValue(const char* key) override;

    /// Derives protocol, extension and size from the URL, and for http(s)
    /// the MIME type, size and extension from a HEAD request.
    void processUrl();
    /// One HEAD request (redirects followed within the bounds) for an http(s)
    /// URL: MIME type and size from the answer. Clears the MIME type first;
    /// false for other protocols, a failure or a bound reached.
    bool performHeadRequest();
    void setMetadataW(const std::wstring& key, const std::wstring& value);
    void removeMetadataW(const std::wstring& key);
    /// 2 when protocol and extension are both listed by name, 1 when one
    /// matched only through "*", 0 when either does not match.
    int matchCapabilities(const std::list<std::wstring>& protocols, const std::list<std::wstring>& formats);

    /// The whole metadata map.
    const std::map<std::string, std::string>& metadata() const { return m_metadata; }

    /// The most redirects a HEAD request follows, and its whole time bound.
    static constexpr int kMaxRedirects = 10;
    static constexpr int kHeadTimeoutMs = 10000;

private:
    std::string m_url;
    std::string m_extension;
    std::string m_protocol;
    std::string m_mimeType;
    std::string m_author;
    std::string m_title;
    std::string m_album;
    std::string m_extraText1;
    std::string m_extraText2;
    std::string m_channel;
    int32_t m_extraNumber1{0};
    int32_t m_extraNumber2{0};
    int32_t m_width{0};
    int32_t m_height{0};
    uint64_t m_size{0};
    uint64_t m_duration{0};
    uint64_t m_bitrate{0};
    bool m_extraFlag{false};
    bool m_seekable{false};
    bool m_live{false};
    std::map<std::string, std::string> m_metadata;
};

} // namespace kiv::streamer
