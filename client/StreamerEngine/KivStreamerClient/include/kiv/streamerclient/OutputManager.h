#pragma once
// The last stage of the engine's chain: the adapted packets go through a
// buffer of a few megabytes to the output plug-in, with an encoder between
// the two when no output plug-in takes the adapted stream as it is; with an
// encoder, an output thread of its own pulls the encoded packets out.

#include "kiv/streamerclient/EncodingProfileInternal.h"
#include "kiv/streamerclient/OutputPacketBufferEngine.h"
#include "kiv/streamerclient/OutputPluginDriver.h"

#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/StreamerEngine.h"
#include "kiv/streamer/TranscoderPluginDriver.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::streamerclient {

class OutputManager : public kiv::streamer::OutputStream {
public:
    static constexpr uint32_t kHighMark = 4 * 1024 * 1024;
    static constexpr uint32_t kLowMark = 2 * 1024 * 1024;

    OutputManager(int32_t clientId, int32_t streamOptionNumber, kiv::streamer::StreamerEngine* engine);
    ~OutputManager() override;
    OutputManager(const OutputManager&) = delete;
    OutputManager& operator=(const OutputManager&) = delete;

    /// Into the buffer; waits above the high mark.
    void write(kiv::streamer::SamplePacket* packet) override;
    /// Empties the buffer and restarts encoder and output at position.
    void resetPosition(uint64_t position) override;

    /// Chooses encoder and output plug-in; takes over output and
    /// outputMedium. 0, or 2 / the failed plug-in's code.
    int init(EncodingProfileInternal* profile, kiv::streamer::InputStreamDescription* input,
             kiv::streamer::MediumDescription* sourceMedium, kiv::streamer::OutputStreamDescription* output,
             kiv::streamer::MediumDescription* outputMedium);
    bool start();
    /// Normal end; always true.
    bool finish();
    /// Cancel; always true.
    bool abort();
    bool close();
    /// Releases the adaptor's thread from a wait for room in the buffer, so
    /// that the input can be stopped while the output does not read.
    void interruptWriters() { m_buffer.interrupt(); }
    /// "->[encoder]->[output]", absent stages left out.
    std::wstring getChainDescription();
    OutputPluginDriver* getOutputDriver() { return m_outputDriver.get(); }
    bool hasEncoder() const { return m_encoder != nullptr; }
    bool hasOutputThread() const { return m_outputThread != nullptr; }
    OutputPacketBufferEngine& buffer() { return m_buffer; }

private:
    void deliverPacket(kiv::streamer::SamplePacket* packet);
    int outputThread(PThreadArg);
    void joinOutputThread();

    std::unique_ptr<kiv::streamer::TranscoderPluginDriver> m_encoder;
    /// The descriptions the encoder was initialised with; they outlive it.
    std::unique_ptr<kiv::streamer::InputStreamDescription> m_encoderInput;
    std::unique_ptr<kiv::streamer::RequestedStreamDescription> m_encoderRequested;
    std::unique_ptr<kiv::streamer::InputStreamDescriptionInternal> m_encodedInput;
    std::unique_ptr<OutputPluginDriver> m_outputDriver;
    OutputPacketBufferEngine m_buffer;
    std::unique_ptr<PThread> m_outputThread;
    PCondMutex m_stopRequested{false};
};

} // namespace kiv::streamerclient
