// One import in a process of its own, for the scripts: builds the login
// "alice" under $KIV_ROOT when new (default extensions, the iTunes import
// enabled), then "itunes" runs the iTunes library source's indexing pass,
// "channels" the application's channel resynchronisation; either through the
// sink, which has applied and committed everything when the program ends.
#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/indexing/ITunesLibraryMediaSource.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include <chrono>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "itunes") != 0 && std::strcmp(argv[1], "channels") != 0))
        return 4;
    const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
    CKivMediaApp app;
    const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
    app.setDBManager(manager);
    if (app.buildDBScheme(L"alice") != S_OK)
        return 2;
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        if (user.getAllExtensions().empty())
            user.addDefaultExtensions(holder);
        user.setSetting(holder, L"app.iTunes.enabled", L"true");
    }
    int rc = 0;
    {
        CMediumManager media(&app);
        media.start();
        if (std::strcmp(argv[1], "itunes") == 0) {
            ITunesLibraryMediaSource source(&app, MediaSource::libraryUsers());
            source.setPass(1);
            source.scan();
        } else if (app.resyncInternetChannels() != 0) {
            rc = 5;
        }
        pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
        // The source's own DB_UPDATED may end the first wait before the
        // commit; the second waits for a notice queued behind it.
        const uint32_t started = kiv::platform::GetTickCount();
        for (int wait = 0; wait < 2 && rc == 0; ++wait) {
            setDatabaseUpdatePending(1);
            pushPropertyQueue({{L"DB_UPDATED", L"DB_UPDATED"}});
            while (getDatabaseUpdatePending() != 0) {
                if (kiv::platform::GetTickCount() - started > 120000) {
                    rc = 3;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        media.shutdown();
    }
    app.setDBManager(nullptr);
    return rc;
}
