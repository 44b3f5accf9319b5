#pragma once
// What a stream carries: type, container format, parameters (keys stored and
// looked up lower-cased, ASCII) and one audio and one video description,
// which the stream description owns. Whoever obtains a description from
// new, clone or a conversion deletes it.

#include "kiv/streamer/Export.h"
#include "kiv/streamer/PacketDescription.h"

namespace kiv::streamer {

class OutputStreamDescription;

/// Stream type 1: muxed container data.
constexpr int TRANSPORT_STREAM = 1;

class KIV_STREAMER_API StreamDescription {
public:
    virtual ~StreamDescription() = default;
    virtual int getType() = 0;
    virtual const char* getFormat() = 0;
    /// Audio plus video bitrate.
    virtual int getBitrate() = 0;
    virtual bool hasAudio() = 0;
    virtual bool hasVideo() = 0;
    /// Null when absent.
    virtual const char* getParameter(const char* key) = 0;
    virtual void setParameter(const char* key, const char* value) = 0;
};

/// What an input plug-in or a transcoder produces.
class KIV_STREAMER_API InputStreamDescription : public StreamDescription {
public:
    virtual AudioPacketDescription* getAudioDescription() = 0;
    virtual VideoPacketDescription* getVideoDescription() = 0;
    /// A new copy: type, format, parameters, audio and video.
    virtual InputStreamDescription* clone() = 0;
    /// A new output description with the same content.
    virtual OutputStreamDescription* toOutputStreamDescription() = 0;
    virtual void setType(int type) = 0;
    virtual void setFormat(const char* format) = 0;
};

/// What an output plug-in or the encoder works on.
class KIV_STREAMER_API OutputStreamDescription : public StreamDescription {
public:
    virtual void setType(int type) = 0;
    virtual void setFormat(const char* format) = 0;
    virtual void setExtraStreamValue(int value) = 0;
    /// 0 HTTP, 1 MMS, 2 RTSP, 3 MMS over HTTP, 4 file.
    virtual void setProtocol(int protocol) = 0;
    virtual int getExtraStreamValue() = 0;
    virtual int getProtocol() = 0;
    /// Stores the destination; a non-empty one sets protocol 4. Whether it is non-empty.
    virtual bool setStreamText(const char* text) = 0;
    virtual bool hasStreamText() = 0;
    virtual const char* getStreamText() = 0;
    virtual void setRtp(bool rtp) = 0;
    virtual bool isRtp() = 0;
    virtual int getExtraStreamSize() = 0;
    virtual void setExtraStreamSize(int size) = 0;
    virtual AudioPacketDescription* getAudioDescription() = 0;
    virtual VideoPacketDescription* getVideoDescription() = 0;
    /// Copies everything into other through its setters (other's further
    /// parameters stay; the copied protocol wins over the one a text sets).
    virtual void copyTo(OutputStreamDescription* other) = 0;
};

/// What the client asked for; read-only but for its parameters.
class KIV_STREAMER_API RequestedStreamDescription : public StreamDescription {
public:
    virtual int getExtraStreamValue() = 0;
    virtual int getProtocol() = 0;
    virtual const char* getStreamText() = 0;
    virtual bool hasStreamText() = 0;
    virtual bool isRtp() = 0;
    virtual int getExtraStreamSize() = 0;
    virtual AudioPacketDescription* getAudioDescription() = 0;
    virtual VideoPacketDescription* getVideoDescription() = 0;
    virtual OutputStreamDescription* toOutputStreamDescription() = 0;
};

} // namespace kiv::streamer
