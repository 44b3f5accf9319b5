#pragma once
// The time-shift buffer's sink: inputs "Video" (MPEG-2) and "Audio" (MPEG
// audio or AC-3) muxed into a ring of transport stream files. Its settings
// come from the key given to SetHKEY. LockProfile (or the first run) makes
// the ring and writes a stub at the sink name (0600, never through a link)
// by which a stream buffer source of the process finds the live sink.
// Stopping ends the ring; decomposing deletes its files and the stub, not
// the recordings.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/ContentRecorder.h"
#include "kiv/platform/capture/RegistryKey.h"
#include "kiv/platform/capture/StreamBufferRing.h"
#include "kiv/platform/capture/StreamBufferSettings.h"
#include "kiv/platform/capture/StreamBufferWriter.h"

#include <memory>
#include <mutex>

namespace kiv {
namespace capture {

class StreamBufferSink : public BaseFilter {
public:
    /// The first line of a stub.
    static constexpr const char* kStubMagic = "KivStreamBuffer 1";

    StreamBufferSink();
    ~StreamBufferSink() override;

    // The sink's settings interface.
    HRESULT SetHKEY(const RegistryKey& key);
    /// The ring's file names follow the stem of the sink name.
    HRESULT put_SinkName(const std::wstring& name);
    /// Makes the ring and writes the stub at name (the sink name when
    /// empty). E_FAIL when the folder or the stub cannot be written.
    HRESULT LockProfile(const std::wstring& name);
    /// A recorder of the live stream into file.
    HRESULT get_ContentRecorder(const std::wstring& file, std::shared_ptr<ContentRecorder>& out);
    /// Deletes the backing files and the stub.
    HRESULT decompose();

    Pin* videoPin() const { return m_video; }
    Pin* audioPin() const { return m_audio; }
    std::shared_ptr<StreamBufferRing> ring() const;

    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    HRESULT receive(Pin& input, MediaSample& sample) override;
    HRESULT run() override;
    HRESULT stop() override;

private:
    HRESULT lockLocked(const std::wstring& name);
    void stopLocked();

    Pin* m_video;
    Pin* m_audio;
    mutable std::mutex m_lock;
    bool m_haveKey{false};
    RegistryKey m_key;
    std::wstring m_sinkName;
    std::string m_stubPath;
    std::shared_ptr<StreamBufferRing> m_ring;
    StreamBufferWriter m_writer;
    bool m_writing{false};
};

} // namespace capture
} // namespace kiv
