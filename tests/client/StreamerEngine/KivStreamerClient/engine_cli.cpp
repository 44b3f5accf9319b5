// Plays a playlist of raw YUYV422 clips through the engine with the test
// plug-ins and a 320x240 profile, into a recording output:
//   engine_cli <work folder> <out.raw> <url>...
// It returns once the output has seen the end of the stream (30 s at most):
// 0 then, 1 on a failed start or no end in time.

#include "EngineTestSupport.h"

#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/streamer/MediumDescriptionInternal.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kiv::streamerclient;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: engine_cli <work folder> <out.raw> <url>...\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string out = argv[2];
    enginetest::installEnginePlugins(root);

    const std::vector<std::pair<std::string, std::string>> settings = {
        {"x", "320"},         {"y", "240"},        {"videoCodec", "mpeg4"}, {"audioCodec", "mp3"},
        {"videoContainer", "flv"}, {"videoExtension", "flv"}, {"bitrate", "1000000"},
        {"resolution", "exact"}, {"testOutput", out}};
    HeldVariant values, limits;
    VUtil::CreateVariantArray(values.v, static_cast<LONG>(settings.size()));
    for (std::size_t i = 0; i < settings.size(); ++i)
        VUtil::PutPair(values.v, static_cast<LONG>(i), kiv::platform::utf8ToWide(settings[i].first),
                       kiv::platform::utf8ToWide(settings[i].second));

    StreamerEngineImpl engine;
    engine.setDeviceProfile(L"", values.v, limits.v, false);
    for (int i = 3; i < argc; ++i)
        engine.addMedium(std::make_shared<kiv::streamer::MediumDescriptionInternal>(argv[i]));
    if (engine.start() != 0) {
        std::fprintf(stderr, "engine_cli: start failed\n");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream types(out + ".types", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(types)), std::istreambuf_iterator<char>());
        ended = text.find('E') != std::string::npos;
    }
    engine.stop();
    if (!ended)
        std::fprintf(stderr, "engine_cli: no end of stream within 30 s\n");
    return ended ? 0 : 1;
}
