#pragma once
// What init hands the feed: the descriptions (the input cloned, the output
// made from the request, both owned) and the stream's id and options.

#include "kiv/rtspsink/RtspAnnouncement.h"
#include "kiv/streamer/Descriptions.h"

#include <memory>
#include <string>

namespace kiv::rtspsink {

class RtspSinkSettings {
public:
    RtspSinkSettings(int streamId, const kiv::streamer::MediumDescription* medium,
                     const kiv::streamer::InputStreamDescription* input,
                     const kiv::streamer::RequestedStreamDescription* requested,
                     const kiv::streamer::MapGeneric* options);
    RtspSinkSettings(const RtspSinkSettings&) = delete;
    RtspSinkSettings& operator=(const RtspSinkSettings&) = delete;

    int streamId() const { return m_streamId; }
    bool useLatm() const { return m_useLatm; }
    /// The receiver port the request carries (its first integer).
    int serverPort() const { return m_serverPort; }
    /// "%d.%s" from the stream id and the medium's extension.
    const std::string& streamName() const { return m_streamName; }
    bool hasAudio() const;
    bool hasVideo() const;
    int audioSampleRate() const;
    /// Everything the announcement carries.
    Announcement announcement() const;

private:
    int m_streamId;
    bool m_useLatm{true};
    int m_serverPort{0};
    uint64_t m_durationMs{0};
    uint64_t m_sizeBytes{0};
    std::string m_streamName;
    std::unique_ptr<kiv::streamer::InputStreamDescription> m_input;
    std::unique_ptr<kiv::streamer::OutputStreamDescription> m_output;
};

} // namespace kiv::rtspsink
