// The media server's module object on the bus directory with a stand-in
// library of generated media, for the scripts and the page benchmark.
// Prints "UP <base URL>" once the device is registered; reads commands from
// its standard input: "off" and "on" ask the module's bus service
// SetUPnPAVMediaServer, answered by "DOWN" or "UP <base URL>"; end of input
// stops it. Argument: the number of audio, video and photo items each
// (default 4), optionally followed by "photos-only".
#include "kiv/dms/KivDMS.h"
#include "kiv/dms/UpnpWebServer.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "StandInLibrary.h"
#include "StubServices.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>


int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int perType = argc > 1 ? std::atoi(argv[1]) : 4;
    const bool photosOnly = argc > 2 && std::string(argv[2]) == "photos-only";
    std::vector<dmsstandin::Medium> media;
    for (const wchar_t* type : {L"audio", L"video", L"photo"}) {
        if (photosOnly && std::wstring(type) != L"photo") continue;
        for (int i = 0; i < perType; ++i)
            media.push_back({std::wstring(type) + std::to_wstring(i), type});
    }

    InProcessDirectory& directory = InProcessDirectory::get(KIV_DMS_TEST_BIN_DIR "/VekDirectory.so");
    if (!directory.error.empty() || directory.initialize(0) != 0) {
        std::cerr << "no bus directory: " << directory.error << std::endl;
        return 1;
    }
    StubServices library{{L"ListAccountInfo", L"SearchMedia", L"IsReady"}};
    StubServices proxy{{L"RegisterProfile", L"GetStreamURL"}};
    StubServices widgets{{L"getZumlets"}};
    StubServices launcher{{L"Display Tray Icon Balloon Tip"}};
    StubServices caller{{L"Nothing"}};
    dmsstandin::serve(library, proxy, media);
    widgets.reply(L"getZumlets", 0, [](VARIANT& out) { VUtil::CreateVariantArray(out, 0); });
    for (auto* stub : {&proxy, &widgets, &launcher, &caller}) {
        const wchar_t* name = stub == &proxy ? L"KivStreamProxy" : stub == &widgets ? L"ZumletManager"
                              : stub == &launcher ? L"KivLauncher" : L"ControlPanel";
        if (stub->Connect(L"127.0.0.1", name) != 0) return 1;
    }

    int rc = 0;
    {
        KivDMS module;
        if (!module.initialize(L"")) return 1;
        if (library.Connect(L"127.0.0.1", L"KivMediaV2") != 0) return 1;
        const auto waitFor = [&module](bool up) {
            for (int i = 0; i < 1500 && module.isDeviceUp() != up; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return module.isDeviceUp() == up;
        };
        const auto report = [&](bool up) {
            if (up) std::cout << "UP " << UpnpWebServer::getBaseUrl() << std::endl;
            else std::cout << "DOWN" << std::endl;
        };
        if (!waitFor(true)) {
            std::cerr << "the device did not start" << std::endl;
            rc = 1;
        } else {
            report(true);
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line != "on" && line != "off") continue;
                HeldVariant input, result, codes;
                VUtil::CreateVariantArray(input.v, 1);
                VUtil::PutElement_bool(input.v, 0, line == "on");
                caller.Request(L"KivDMS", L"SetUPnPAVMediaServer", input.v, &result.v, VEK_NOFLAGS, &codes.v);
                waitFor(line == "on");
                report(module.isDeviceUp());
            }
        }
        module.shutdown();
    }
    for (auto* stub : {&library, &proxy, &widgets, &launcher, &caller}) stub->Disconnect();
    directory.close(0);
    return rc;
}
