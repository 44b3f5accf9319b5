// A medium manager in a process of its own, for a test that kills it in the
// middle of a batch: builds the logins "alice" and "bob" under $KIV_ROOT,
// starts the sink, prints "started" and pushes ADD_FILE maps for both logins
// (at most 200000, at most 120 s, never more than 4000 waiting), then shuts
// down.
#include "kiv/indexing/CMediumManager.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Tick.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main()
{
    const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
    CKivMediaApp app;
    const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
    app.setDBManager(manager);
    if (app.buildDBScheme(L"alice") != S_OK || app.buildDBScheme(L"bob") != S_OK) return 2;
    {
        CMediumManager media(&app);
        media.start();
        std::printf("started\n");
        std::fflush(stdout);
        const uint32_t started = kiv::platform::GetTickCount();
        for (int i = 0; i < 200000 && kiv::platform::GetTickCount() - started < 120000; ++i) {
            for (;;) {
                g_propertyQueue.lock();
                const size_t waiting = g_propertyQueue.size();
                g_propertyQueue.unlock();
                if (waiting < 4000) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const std::wstring n = std::to_wstring(i);
            pushPropertyQueue({{L"ADD_FILE", L"ADD_FILE"},
                               {L"kivLogin", i % 2 ? L"bob" : L"alice"},
                               {L"path", L"/media/kill/" + n + L".mp3"},
                               {L"mediaType", L"audio.file"},
                               {L"source", L"local"},
                               {L"title", L"Track " + n},
                               {L"artist", L"Artist " + std::to_wstring(i % 50)}});
        }
        media.shutdown();
    }
    app.setDBManager(nullptr);
    return 0;
}
