// A folder monitor in a process of its own, for the scripts: builds the login
// "alice" under $KIV_ROOT, makes the given folder her root for audio, indexes
// it once through the controller and the sink, then watches it with the sink
// running. Prints "ready <pid>" and answers lines on standard input:
// "flag" prints the indexing-needed flag (0 or 1), "clear" clears it and
// prints "ok", "quit" (or the end of the input) stops everything.
#include "kiv/indexing/CFolderMonitor.h"
#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/ScanListener.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <root folder>\n", argv[0]);
        return 2;
    }
    const std::wstring root = kiv::platform::fileNameToWide(argv[1]);
    const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
    CKivMediaApp app;
    const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
    app.setDBManager(manager);
    if (app.buildDBScheme(L"alice") != S_OK) return 2;
    CFolderMonitor::ExtensionTable extensions;
    CFolderMonitor::MediaTypes types;
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        if (user.getAllExtensions().empty()) user.addDefaultExtensions(holder);
        std::vector<int64_t> removed;
        user.addRootPath(holder, root, L"audio", removed);
        user.setSetting(holder, L"local.files.lastSynchronized", L"");
        CUser reread(L"alice", L"", L"", L"", L"");
        int64_t n = 0;
        for (const auto& [extension, type] : reread.getAllExtensions()) extensions[extension][type] = ++n;
        // The only root folder, as the library stored it.
        for (const auto& [path, kinds] : CUser::readRootFolders(holder))
            for (const auto& kind : kinds) types[kind.first] = L"alice";
    }
    int rc = 0;
    {
        CMediumManager media(&app);
        media.start();
        std::vector<std::unique_ptr<MediaSource>> sources;
        sources.push_back(FileSystemMediaSource::create(&app));
        ScanListener run(&app, std::move(sources), &media);
        const uint32_t started = kiv::platform::GetTickCount();
        run.StartIndexing();
        CUser user(L"alice", L"", L"", L"", L"");
        while (user.getSettingValue(L"local.files.lastSynchronized").empty()) {
            if (kiv::platform::GetTickCount() - started > 120000) {
                rc = 3;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.StopIndexing();

        CFolderMonitor monitor(&app, extensions, types, root);
        if (rc == 0) {
            ScanListener::setIndexingNeededFlag(false);
            monitor.startMonitor();
            std::printf("ready %d\n", static_cast<int>(getpid()));
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line) && line != "quit") {
                if (line == "flag") {
                    std::printf("%d\n", ScanListener::getIndexingNeededFlag() ? 1 : 0);
                } else if (line == "clear") {
                    ScanListener::setIndexingNeededFlag(false);
                    std::printf("ok\n");
                } else {
                    std::printf("unknown\n");
                }
                std::fflush(stdout);
            }
            monitor.stopMonitor();
        }
        media.shutdown();
    }
    app.setDBManager(nullptr);
    return rc;
}
