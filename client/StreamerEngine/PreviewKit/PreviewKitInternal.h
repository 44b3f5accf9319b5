#pragma once
// The previewer behind PreviewKit: the streamer library's decoder opens the
// medium, its adaptor makes the pictures (and sound) fit the asked format
// through the engine host's encoding profile, and the previewer, as the
// adaptor's output stream, hands each packet to the caller's callback.

#include "kiv/previewkit/PreviewKit.h"

#include "kiv/streamerclient/EncodingProfileAdaptation.h"
#include "kiv/streamerclient/EncodingProfileInternal.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/StreamAdaptor.h"
#include "kiv/streamer/StreamDecoder.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <atomic>
#include <memory>
#include <mutex>

class CBBLog;

class PreviewKitInternal : public PreviewKit, public kiv::streamer::OutputStream {
public:
    explicit PreviewKitInternal(Callback callback);
    ~PreviewKitInternal() override;
    PreviewKitInternal(const PreviewKitInternal&) = delete;
    PreviewKitInternal& operator=(const PreviewKitInternal&) = delete;

    int open(const char* url, const StreamFormat* format) override;
    void close() override;
    bool start() override;
    bool stop() override;
    void seek(uint64_t time) override;
    void getFullStreamFormat(FullStreamFormat* format) override;
    uint64_t getDuration() override;

    /// The adaptor's packets, on the pipeline thread.
    void write(kiv::streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t position) override {}

private:
    /// Unhooks and deletes the adaptor and what its chain was built on.
    void dropAdaptor();

    Callback m_callback;
    std::unique_ptr<kiv::streamer::StreamDecoder> m_decoder;
    std::unique_ptr<kiv::streamer::StreamAdaptor> m_adaptor;
    /// The decoder's description of the open medium (the decoder's).
    kiv::streamer::MediumDescription* m_medium{nullptr};
    /// What the adaptor produces; null while none is built.
    std::unique_ptr<kiv::streamer::OutputStreamDescriptionInternal> m_outputDescription;
    // The profile and descriptions the adaptor's chain was built from live as
    // long as the chain.
    std::unique_ptr<kiv::streamerclient::EncodingProfileInternal> m_profile;
    std::unique_ptr<kiv::streamerclient::EncodingProfileAdaptation> m_adaptation;
    std::unique_ptr<kiv::streamer::InputStreamDescriptionInternal> m_input;
    std::unique_ptr<kiv::streamer::OutputStreamDescriptionInternal> m_prepared;
    std::unique_ptr<kiv::streamer::MediumDescriptionInternal> m_outputMedium;
    int32_t m_pixelFormat{0};
    int32_t m_audioFormat{0};
    int32_t m_audioMode{0};
    /// Written by the caller's thread, read by the pipeline thread.
    std::atomic<bool> m_started{false};
    /// Held around each callback, so that stop can wait for the last one.
    std::mutex m_callbackLock;
    std::shared_ptr<CBBLog> m_log;
};
