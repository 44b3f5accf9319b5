#pragma once
// Chooses the output plug-in of a stream: the first plug-in of type Output,
// in registry order, whose capabilities accept the input and the prepared
// output stream and whose instance accepts init; then fronts it.

#include "kiv/streamerclient/EncodingProfileInternal.h"

#include "kiv/streamer/CapabilitySet.h"
#include "kiv/streamer/OutputPluginLibrary.h"
#include "kiv/streamer/StreamerEngine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::streamerclient {

class OutputPluginDriver {
public:
    OutputPluginDriver(int32_t clientId, int32_t streamOptionNumber, kiv::streamer::StreamerEngine* engine);
    ~OutputPluginDriver();
    OutputPluginDriver(const OutputPluginDriver&) = delete;
    OutputPluginDriver& operator=(const OutputPluginDriver&) = delete;

    /// Takes over output and outputMedium (kept until close). 0 or 2.
    int init(EncodingProfileInternal* profile, kiv::streamer::InputStreamDescription* input,
             kiv::streamer::MediumDescription* sourceMedium, kiv::streamer::OutputStreamDescription* output,
             kiv::streamer::MediumDescription* outputMedium);
    /// As init, for a first try that an encoder chain follows when no
    /// plug-in takes the stream as it is: that is no error, and logs none.
    int tryInit(EncodingProfileInternal* profile, kiv::streamer::InputStreamDescription* input,
                kiv::streamer::MediumDescription* sourceMedium, kiv::streamer::OutputStreamDescription* output,
                kiv::streamer::MediumDescription* outputMedium);
    bool start();
    bool finish();
    bool abort();
    bool close();
    void write(kiv::streamer::SamplePacket* packet);
    void resetPosition(uint64_t position);
    /// The plug-in's port, -1 without plug-in.
    int getPort();
    std::wstring getPluginName();
    kiv::streamer::OutputStreamDescription* getOutputStreamDescription() { return m_output.get(); }
    /// The medium the plug-in delivers, null before init.
    kiv::streamer::MediumDescription* getOutputMedium() { return m_outputMedium.get(); }

    /// 2 when the protocol, format and codecs of output are in the lists.
    static int matchesOutputCapabilities(kiv::streamer::OutputStreamDescription* output,
                                         const kiv::streamer::CapabilitySet& lists);

private:
    int initWith(EncodingProfileInternal* profile, kiv::streamer::InputStreamDescription* input,
                 kiv::streamer::OutputStreamDescription* output, kiv::streamer::MediumDescription* outputMedium,
                 bool failureIsError);
    bool findBestPlugin(kiv::streamer::InputStreamDescription* input);

    int32_t m_clientId;
    int32_t m_streamOptionNumber;
    kiv::streamer::StreamerEngine* m_engine;
    /// The requested description the held plug-in was initialised with;
    /// declared before the record so that it outlives the instance.
    std::unique_ptr<kiv::streamer::RequestedStreamDescription> m_requested;
    std::unique_ptr<kiv::streamer::OutputPluginLibrary> m_plugin;
    EncodingProfileInternal* m_profile{nullptr};
    std::unique_ptr<kiv::streamer::MediumDescription> m_outputMedium;
    std::unique_ptr<kiv::streamer::OutputStreamDescription> m_output;
    /// Read by the delivery threads.
    std::atomic<bool> m_started{false};
};

} // namespace kiv::streamerclient
