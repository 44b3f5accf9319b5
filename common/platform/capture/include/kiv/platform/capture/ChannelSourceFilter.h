#pragma once
// A simulated capture device: its channels are MPEG files of its folder. Its
// one output "MPEG-2 Out" carries a program stream (analog cards with a
// hardware encoder) or a transport stream (digital tuners); the demultiplexer
// behind it reads the channel file that is tuned at the time it runs.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/ChannelProvider.h"

#include <mutex>
#include <string>

namespace kiv {
namespace capture {

class ChannelSourceFilter : public BaseFilter, public ChannelProvider {
public:
    enum class Kind { ProgramStream, TransportStream };

    ChannelSourceFilter(std::wstring name, Kind kind);

    Kind kind() const { return m_kind; }
    Pin* outputPin() const { return m_output; }
    /// The file of the channel to play; empty: nothing is tuned.
    void setChannelFile(const std::string& path);
    std::string channelFile() const;

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    std::string channelFileFor(const Pin& output) const override { return channelFile(); }

private:
    const Kind m_kind;
    Pin* m_output;
    mutable std::mutex m_lock;
    std::string m_file;
};

} // namespace capture
} // namespace kiv
