// Drives one engine the way the streaming service does, for the host script:
// brings the core up (a short wait for the RTSP server), starts a stream of
// one medium, prints "engine <pid>", and on the line "stop" from its standard
// input stops the stream and the process, prints "stopped" and ends.
#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CStreamerClientInterface.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    CMainStreamer core(500);
    if (core.Init() != 0) {
        std::printf("no core\n");
        return 1;
    }
    int result = 0;
    {
        CStreamerClientInterface client(core.getFactory(), core.getSatellite());
        CPlaylist list;
        list.addItem(new CMedium(L"m1", L"/media/one.mkv", L"video"));
        HeldVariant device, second;
        VUtil::CreateVariantArray(device.v, 0);
        StreamRequest request;
        request.streamId = 1;
        request.deviceInfo = &device.v;
        request.secondParams = &second.v;
        client.Setup(request, core.getFactory()->getFirstReceiverPort(), &list);
        if (client.StartStream(request, false) != 0) {
            std::printf("start failed\n");
            return 1;
        }
        std::printf("engine %lld\n", static_cast<long long>(client.getProcessId()));
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line) && line != "stop") {
        }
        result = client.StopStream(L"", 0);
    }
    std::printf("stopped %d\n", result);
    std::fflush(stdout);
    core.CleanUp();
    return 0;
}
