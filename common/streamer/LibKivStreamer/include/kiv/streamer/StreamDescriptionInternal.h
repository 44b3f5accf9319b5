#pragma once
// The library's stream descriptions: one store, embedded in each of the
// input, output and requested implementations.

#include "kiv/streamer/Export.h"
#include "kiv/streamer/PacketDescriptionInternal.h"
#include "kiv/streamer/StreamDescription.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kiv::streamer {

class RequestedStreamDescriptionInternal;

/// The fields every stream description holds. The packet descriptions are
/// made with the store and live as long as it does.
class KIV_STREAMER_API StreamDescriptionInternal {
public:
    StreamDescriptionInternal();
    virtual ~StreamDescriptionInternal();
    StreamDescriptionInternal(const StreamDescriptionInternal&) = delete;
    StreamDescriptionInternal& operator=(const StreamDescriptionInternal&) = delete;

    /// Null when absent (or key is null).
    virtual const char* getParameter(const char* key);
    /// Creates or replaces the entry under the lower-cased key; a null key
    /// is ignored, a null value stored as empty.
    virtual void setParameter(const char* key, const char* value);

    /// Audio plus video bitrate.
    int bitrate() const;
    /// Copies type and format, every parameter and both packet descriptions
    /// into target (an input description's part of a copy).
    void copyContentTo(StreamDescriptionInternal& target) const;
    /// The same plus stream text, extra stream value, protocol, rtp flag and
    /// extra stream size, the fields taken over as they stand.
    void copyAllTo(StreamDescriptionInternal& target) const;

    int32_t type{0};
    std::string streamText;
    std::string format;
    int32_t extraStreamValue{0};
    int32_t protocol{0};
    bool rtp{false};
    int32_t extraStreamSize{1320};
    std::map<std::string, std::string> parameters;
    std::unique_ptr<AudioPacketDescriptionInternal> audio;
    std::unique_ptr<VideoPacketDescriptionInternal> video;
};

class KIV_STREAMER_API InputStreamDescriptionInternal : public InputStreamDescription {
public:
    InputStreamDescriptionInternal() = default;
    ~InputStreamDescriptionInternal() override;
    InputStreamDescriptionInternal(const InputStreamDescriptionInternal&) = delete;
    InputStreamDescriptionInternal& operator=(const InputStreamDescriptionInternal&) = delete;

    int getType() override;
    const char* getFormat() override;
    int getBitrate() override;
    bool hasAudio() override;
    bool hasVideo() override;
    const char* getParameter(const char* key) override;
    void setParameter(const char* key, const char* value) override;
    AudioPacketDescription* getAudioDescription() override;
    VideoPacketDescription* getVideoDescription() override;
    InputStreamDescription* clone() override;
    OutputStreamDescription* toOutputStreamDescription() override;
    void setType(int type) override;
    void setFormat(const char* format) override;

    /// The video codec as wide text.
    std::wstring getVideoCodecW();
    StreamDescriptionInternal& store() { return m_store; }

private:
    StreamDescriptionInternal m_store;
};

class KIV_STREAMER_API OutputStreamDescriptionInternal : public OutputStreamDescription {
public:
    OutputStreamDescriptionInternal() = default;
    ~OutputStreamDescriptionInternal() override;
    OutputStreamDescriptionInternal(const OutputStreamDescriptionInternal&) = delete;
    OutputStreamDescriptionInternal& operator=(const OutputStreamDescriptionInternal&) = delete;

    int getType() override;
    const char* getFormat() override;
    int getBitrate() override;
    bool hasAudio() override;
    bool hasVideo() override;
    const char* getParameter(const char* key) override;
    void setParameter(const char* key, const char* value) override;
    void setType(int type) override;
    void setFormat(const char* format) override;
    void setExtraStreamValue(int value) override;
    void setProtocol(int protocol) override;
    int getExtraStreamValue() override;
    int getProtocol() override;
    bool setStreamText(const char* text) override;
    bool hasStreamText() override;
    const char* getStreamText() override;
    void setRtp(bool rtp) override;
    bool isRtp() override;
    int getExtraStreamSize() override;
    void setExtraStreamSize(int size) override;
    AudioPacketDescription* getAudioDescription() override;
    VideoPacketDescription* getVideoDescription() override;
    void copyTo(OutputStreamDescription* other) override;

    /// A new requested description with every field of this one.
    RequestedStreamDescriptionInternal* clone();
    StreamDescriptionInternal& store() { return m_store; }

private:
    StreamDescriptionInternal m_store;
};

class KIV_STREAMER_API RequestedStreamDescriptionInternal : public RequestedStreamDescription {
public:
    RequestedStreamDescriptionInternal() = default;
    ~RequestedStreamDescriptionInternal() override;
    RequestedStreamDescriptionInternal(const RequestedStreamDescriptionInternal&) = delete;
    RequestedStreamDescriptionInternal& operator=(const RequestedStreamDescriptionInternal&) = delete;

    int getType() override;
    const char* getFormat() override;
    int getBitrate() override;
    bool hasAudio() override;
    bool hasVideo() override;
    const char* getParameter(const char* key) override;
    void setParameter(const char* key, const char* value) override;
    int getExtraStreamValue() override;
    int getProtocol() override;
    const char* getStreamText() override;
    bool hasStreamText() override;
    bool isRtp() override;
    int getExtraStreamSize() override;
    AudioPacketDescription* getAudioDescription() override;
    VideoPacketDescription* getVideoDescription() override;
    OutputStreamDescription* toOutputStreamDescription() override;

    /// A new requested description with every field of this one.
    RequestedStreamDescriptionInternal* clone();
    StreamDescriptionInternal& store() { return m_store; }

private:
    StreamDescriptionInternal m_store;
};

} // namespace kiv::streamer
