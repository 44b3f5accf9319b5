#pragma once
// A live channel written into the time-shift ring: a transport stream
// channel source, the demultiplexer with a video and an audio pin, and the
// stream buffer sink with its settings in the current user's key.

#include "kiv/platform/Registry.h"
#include "kiv/platform/capture/ChannelSourceFilter.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/StreamBufferSink.h"
#include "kiv/platform/capture/StreamDemultiplexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace timeshift {

constexpr const char* kKey = "Software\\Dorvane\\Kiv\\TvControlSource\\StreamBuffer";

inline void setDword(const char* name, uint32_t value)
{
    const std::string bytes{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                            static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    kiv::platform::Registry(kiv::platform::Hive::CurrentUser).setValue(kKey, name, kiv::platform::kRegDword, bytes);
}

inline void setString(const char* name, const std::string& value)
{
    kiv::platform::Registry(kiv::platform::Hive::CurrentUser)
        .setValue(kKey, name, kiv::platform::kRegSz,
                  kiv::platform::Registry::encodeString(std::wstring(value.begin(), value.end())));
}

inline kiv::capture::MediaType typeOf(kiv::capture::Guid major, kiv::capture::Guid sub)
{
    kiv::capture::MediaType type;
    type.majorType = major;
    type.subtype = sub;
    return type;
}

struct TimeShiftGraph {
    kiv::capture::FilterGraph graph;
    std::shared_ptr<kiv::capture::ChannelSourceFilter> tuner = std::make_shared<kiv::capture::ChannelSourceFilter>(
        L"tuner", kiv::capture::ChannelSourceFilter::Kind::TransportStream);
    std::shared_ptr<kiv::capture::StreamDemultiplexer> demux = std::make_shared<kiv::capture::StreamDemultiplexer>();
    std::shared_ptr<kiv::capture::StreamBufferSink> sink = std::make_shared<kiv::capture::StreamBufferSink>();

    /// Connects the channel file to the sink named sinkName, configured from the key.
    TimeShiftGraph(const std::string& file, const std::string& sinkName)
    {
        using namespace kiv::capture;
        tuner->setChannelFile(file);
        graph.addFilter(tuner, L"");
        graph.addFilter(demux, L"");
        graph.addFilter(sink, L"");
        Pin* v = nullptr;
        Pin* a = nullptr;
        demux->createOutputPin(L"v", typeOf(guids::kMediaVideo, guids::kSubMpeg2Video), &v);
        demux->createOutputPin(L"a", typeOf(guids::kMediaAudio, guids::kSubMpeg1Payload), &a);
        demux->mapStreamId(L"v", 0xE0);
        demux->mapStreamId(L"a", 0xC0);
        EXPECT_EQ(graph.connect(tuner->outputPin(), demux->inputPin()), S_OK);
        EXPECT_EQ(graph.connect(v, sink->videoPin()), S_OK);
        EXPECT_EQ(graph.connect(a, sink->audioPin()), S_OK);
        RegistryKey key;
        EXPECT_TRUE(RegistryKey::create(kiv::platform::Hive::CurrentUser, kKey, key));
        EXPECT_EQ(sink->SetHKEY(key), S_OK);
        EXPECT_EQ(sink->put_SinkName(std::wstring(sinkName.begin(), sinkName.end())), S_OK);
    }
    ~TimeShiftGraph() { graph.stop(); }
};

/// ffprobe's codec names of the streams of file, comma-separated, each once
/// (a transport stream lists its streams under its program too).
inline std::string probeCodecs(const std::string& file)
{
    const std::string command = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    std::string out;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ','))
            text.pop_back();
        if (!text.empty() && ("," + out + ",").find("," + text + ",") == std::string::npos)
            out += (out.empty() ? "" : ",") + text;
    }
    pclose(pipe);
    return out;
}

} // namespace timeshift
