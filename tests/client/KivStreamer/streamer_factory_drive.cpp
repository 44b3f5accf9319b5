// Drives the engine factory for the ports script: brings the core up (a short
// wait for the RTSP server), starts six streams of the test engine, tries a
// seventh, stops one and starts again, leaves a file in the stream cache and
// shuts the core down. Prints one line per step.
#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

int start(CStreamerClientFactory& factory, int id)
{
    CPlaylist list;
    list.addItem(new CMedium(L"m" + std::to_wstring(id), L"/media/one.mkv", L"video"));
    HeldVariant device, second;
    VUtil::CreateVariantArray(device.v, 0);
    // A login of its own per stream, so that no engine is taken over.
    StreamRequest request;
    request.streamId = id;
    request.deviceInfo = &device.v;
    request.secondParams = &second.v;
    request.login = L"user" + std::to_wstring(id);
    return factory.StartNewStream(request, &list);
}

} // namespace

int main()
{
    CMainStreamer core(500);
    if (core.Init() != 0) {
        std::printf("no core\n");
        return 1;
    }
    CStreamerClientFactory& factory = *core.getFactory();
    for (int id = 1; id <= 6; ++id) {
        const int result = start(factory, id);
        std::printf("start %d 0x%x port %u\n", id, static_cast<unsigned>(result), factory.GetStreamPort(id));
    }
    std::printf("seventh 0x%x\n", static_cast<unsigned>(start(factory, 7)));
    std::fflush(stdout);
    factory.StopStream(3, L"", 0, 0);
    int again = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((again = start(factory, 7)) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("after stop 0x%x\n", static_cast<unsigned>(again));
    const std::string cache = kiv::platform::wideToFileName(CStreamerClientFactory::streamCacheFolder());
    std::ofstream(cache + "segment0.ts") << "segment";
    std::printf("cache %s\n", cache.c_str());
    std::fflush(stdout);
    core.CleanUp();
    std::printf("shut down\n");
    return 0;
}
