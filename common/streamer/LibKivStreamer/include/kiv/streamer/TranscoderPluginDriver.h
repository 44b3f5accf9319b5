#pragma once
// One transcoder stage of a pipeline: chooses among the installed
// transcoder plug-ins the best one that accepts the input and either can
// produce the requested stream or offers a named role ("demuxer",
// "decoder", "rescale"), initialises it, and then passes packets in and
// takes transformed packets out. It is itself a packet sink. It has no lock:
// its caller serialises init, start, stop and close.

#include "kiv/streamer/CapabilitySet.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/SamplePacketInternal.h"
#include "kiv/streamer/TranscoderPluginLibrary.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::streamer {

class KIV_STREAMER_API TranscoderPluginDriver : public OutputStream {
public:
    TranscoderPluginDriver();
    /// close, then drops the plug-in record and the medium copy.
    ~TranscoderPluginDriver() override;
    TranscoderPluginDriver(const TranscoderPluginDriver&) = delete;
    TranscoderPluginDriver& operator=(const TranscoderPluginDriver&) = delete;

    /// To the plug-in while it runs; otherwise the packet is released.
    void write(SamplePacket* packet) override;
    void resetPosition(uint64_t position) override;

    /// Chooses and initialises a plug-in for input -> requested, or for the
    /// role name when it is not empty. 0 on success, 2 when none fits. input
    /// and requested must outlive the driver.
    int init(const std::wstring& name, MapGeneric* options, MediumDescription* medium, InputStreamDescription* input,
             RequestedStreamDescription* requested);
    /// The plug-in's start (false without plug-in), kept as the running state.
    bool start();
    /// true without plug-in.
    bool stop();
    bool close();
    void getOutputStreamDescription(OutputStreamDescription* out);
    /// The plug-in's next frame, owned by the plug-in; false (packet
    /// untouched) without plug-in, before start, or without a frame.
    bool readFrame(SamplePacketInternal* packet);
    /// Empty without plug-in.
    std::wstring getDriverPluginName();

    /// 2 when a stream with these audio and video parts is accepted by the
    /// four capability lists, else 0. Null parts count as absent.
    static int matchPlugin(AudioPacketDescription* audio, VideoPacketDescription* video, const CapabilitySet& lists);

private:
    bool findBestPlugin(const std::wstring& name, MapGeneric* options);
    PluginLibraryList findMatchingPlugins(const std::wstring& name);

    std::unique_ptr<TranscoderPluginLibrary> m_plugin;
    /// Read by writers and readers on other threads than the controller.
    std::atomic<bool> m_running{false};
    std::unique_ptr<MediumDescriptionInternal> m_medium;
    InputStreamDescription* m_input{nullptr};
    RequestedStreamDescription* m_requested{nullptr};
    /// The copy of the requested description given to the plug-in's init;
    /// it stays valid as long as the plug-in instance lives.
    std::unique_ptr<RequestedStreamDescription> m_requestedCopy;
};

} // namespace kiv::streamer
