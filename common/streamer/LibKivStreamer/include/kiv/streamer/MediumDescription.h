#pragma once
// What is known of the medium being streamed. Texts are UTF-8 and returned
// into the description's own storage (valid until the field changes);
// setters copy, and a null text is stored as an empty one.

#include "kiv/streamer/Export.h"

#include <cstdint>

namespace kiv::streamer {

class MapGeneric;

/// The medium description seen by plug-ins; the slot order is part of the contract.
class KIV_STREAMER_API MediumDescription {
public:
    virtual ~MediumDescription() = default;
    /// Stores the URL, then derives protocol, extension, size and MIME type from it.
    virtual void setUrl(const char* url) = 0;
    virtual const char* getUrl() = 0;
    /// Milliseconds; 0 is unset or live.
    virtual uint64_t getDuration() = 0;
    virtual void setDuration(uint64_t ms) = 0;
    /// Bytes; 0 is unset.
    virtual uint64_t getSize() = 0;
    virtual void setSize(uint64_t bytes) = 0;
    /// The explicit bitrate when one was set (input plug-ins give bits per
    /// second); otherwise derived as size / whole seconds of duration, that is
    /// bytes per second, and 0 for a duration of 1000 ms or less.
    virtual uint64_t getBitrate() = 0;
    virtual void setBitrate(uint64_t bitrate) = 0;
    virtual void setSeekable(bool seekable) = 0;
    virtual bool isSeekable() = 0;
    virtual void setLive(bool live) = 0;
    virtual bool isLive() = 0;
    virtual void setExtraFlag(bool flag) = 0;
    virtual bool getExtraFlag() = 0;
    /// Without the dot.
    virtual const char* getExtension() = 0;
    /// "file://", "bytestream://" or the URL's scheme with "://".
    virtual const char* getProtocol() = 0;
    virtual const char* getMimeType() = 0;
    virtual void setExtension(const char* extension) = 0;
    virtual void setProtocol(const char* protocol) = 0;
    virtual void setMimeType(const char* mimeType) = 0;
    virtual void setAlbum(const char* album) = 0;
    virtual const char* getAlbum() = 0;
    virtual void setTitle(const char* title) = 0;
    virtual const char* getTitle() = 0;
    virtual void setAuthor(const char* author) = 0;
    virtual const char* getAuthor() = 0;
    virtual void setExtraText2(const char* text) = 0;
    virtual const char* getExtraText2() = 0;
    virtual void setChannel(const char* channel) = 0;
    virtual const char* getChannel() = 0;
    virtual void setExtraText1(const char* text) = 0;
    virtual const char* getExtraText1() = 0;
    virtual int getExtraNumber1() = 0;
    virtual void setExtraNumber1(int value) = 0;
    virtual int getExtraNumber2() = 0;
    virtual void setExtraNumber2(int value) = 0;
    /// Pixels; 0 or less is unset.
    virtual int getWidth() = 0;
    virtual void setWidth(int width) = 0;
    virtual int getHeight() = 0;
    virtual void setHeight(int height) = 0;
    /// The free metadata, keys looked up lower-cased.
    virtual MapGeneric* getMetadata() = 0;
    /// Stores one metadata entry under the lower-cased key.
    virtual void setMetadata(const char* key, const char* value) = 0;
};

} // namespace kiv::streamer
