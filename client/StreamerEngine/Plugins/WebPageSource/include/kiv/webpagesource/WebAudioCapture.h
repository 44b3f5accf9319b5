#pragma once

#include "kiv/platform/Tick.h"
#include "kiv/streamer/StreamDescription.h"

#include <cstdint>

namespace kiv::webpagesource {

/// The sound track of a rendered page, as timed raw PCM packets.
class WebAudioCapture {
public:
    virtual ~WebAudioCapture() = default;
    virtual bool init() = 0;
    /// Fills the audio part of description.
    virtual void fillOutputStreamDescription(kiv::streamer::OutputStreamDescription* description) = 0;
    /// Starts the track at the tick given: its packet of time t leaves at
    /// startTick + t, on the clock that the picture uses too.
    virtual bool start(uint32_t startTick) = 0;
    bool start() { return start(kiv::platform::GetTickCount()); }
    virtual void stop() = 0;
    /// Whether sound of a player is flowing (else silence is made).
    virtual bool isReceivingAudio() = 0;
    /// Milliseconds between a player's write and its sound.
    virtual int getLatency() = 0;
    /// Microseconds of one packet.
    virtual int getPacketDuration() = 0;
};

} // namespace kiv::webpagesource
