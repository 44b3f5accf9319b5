#pragma once
// The front half of a stream pipeline, exported by the streamer library: it
// opens a medium or a playlist through the best input plug-in, inserts a
// demuxer or a decoder where the input's packets need one, or serves the
// medium unchanged to a device whose limits it meets; it reads packets on a
// thread of its own, paces live reading against the clock, moves on through
// the playlist at the end of each item, and hands every packet to one
// output stream. The slot order of the operations is part of the exported
// interface.

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/Error.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/OutputStream.h"

#include <cstdint>
#include <list>
#include <string>

namespace kiv::streamer {

class AdditionalDeviceInfo;

class KIV_STREAMER_API StreamDecoder {
public:
    /// A new decoder that hands its packets to output (may be null).
    static StreamDecoder* createInstance(OutputStream* output);

    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder&) = default;
    StreamDecoder& operator=(const StreamDecoder&) = default;
    virtual ~StreamDecoder() = default;

    /// Opens the first entry of media that opens; the caller keeps media and
    /// device records alive while the decoder uses them.
    virtual bool openPlaylist(const std::list<MediumDescription*>& media, bool audioOnly,
                              const std::list<AdditionalDeviceInfo*>& deviceInfos) = 0;
    /// Opens a medium built from url (UTF-8); pluginName, when given, names
    /// the only input plug-in allowed.
    virtual bool open(const char* url, bool audioOnly, const char* pluginName) = 0;
    virtual void close() = 0;
    /// The last failure of an open; owned by the decoder.
    virtual Error* getError() = 0;
    /// startTime and stopPositionMs are milliseconds (0: none).
    virtual bool start(double speed, uint64_t startTime, int stopPositionMs) = 0;
    virtual bool stop() = 0;
    virtual bool pause(bool dropBuffer) = 0;
    virtual bool resume() = 0;
    virtual PluginErrorCodes setTimePosition(uint64_t time) = 0;
    virtual PluginErrorCodes setBytePosition(uint64_t offset) = 0;
    virtual bool isSeekable() = 0;
    virtual bool isServingDirectly() = 0;
    /// The pacing speed, a multiple of real time; one not above 0 counts as 1.
    virtual void setSpeed(double speed) = 0;
    virtual double getSpeed() = 0;
    virtual PluginErrorCodes getPosition(uint64_t& position) = 0;
    virtual PluginErrorCodes resetPosition(uint64_t time) = 0;
    /// Milliseconds of media the input may run ahead of real time.
    virtual void setAheadBufferTime(int ms) = 0;
    virtual int getAheadBufferTime() = 0;
    /// A new description that the caller deletes; null without input.
    virtual InputStreamDescription* getInputStreamDescription() = 0;
    /// Owned by the decoder, valid until the next call; null without input.
    virtual OutputStreamDescription* getOutputStreamDescription() = 0;
    /// Owned by the decoder; null without input.
    virtual MediumDescription* getMediumDescription() = 0;
    virtual bool skipAudioDecoding() = 0;
    virtual bool skipVideoDecoding() = 0;
    virtual bool isSkippingDecoding() = 0;
    virtual bool setVideoDecodingMode(DecodingMode::DecodingMode mode) = 0;
    virtual bool getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d) = 0;
    virtual void setInputEventCallback(InputEventCallback callback, void* user) = 0;
    /// "[input]->[transcoder]", or "{url}" while serving directly.
    virtual std::wstring getPluginChain() = 0;
    virtual std::wstring getBufferStatus() = 0;
    virtual bool isSingleInstance() = 0;
    virtual void setOutputStream(OutputStream* output) = 0;
    virtual const char* getRecording() = 0;
    virtual void setRecording(const char* recording) = 0;
    virtual void setPluginsFolder(const char* folder) = 0;
    /// Accepted and ignored.
    virtual void setOption(int32_t option) = 0;
    virtual void useBuffer(bool on) = 0;
    virtual void setMaxBufferSize(unsigned bytes) = 0;
    virtual bool isInputComplete() = 0;
    virtual unsigned getDurationOverride() = 0;
    virtual void setDurationOverride(unsigned ms) = 0;
    /// Cuts a running stream over to the medium at url (UTF-8) at once:
    /// what the input has read ahead is dropped, and the medium's packets
    /// follow on the same output, their times continuing, until the
    /// decoder stops. False when no stream runs to cut (then nothing changes).
    virtual bool cutTo(const char* url) = 0;
};

} // namespace kiv::streamer
