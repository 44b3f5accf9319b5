// One full indexing run in a process of its own, for the scripts: builds the
// login "alice" under $KIV_ROOT when new, makes each given folder a root for
// audio, video, photo and document (a folder that is missing now keeps its
// earlier root), runs the folder source through the controller and the sink,
// and ends when the run has stamped the login (at most 300 s). Prints the
// milliseconds the run took. An argument "--extension=.EXT:MIME" types one
// more extension for the login instead of naming a folder;
// KIV_COMMIT_THRESHOLD in the environment sets the sink's batch size.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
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
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--extension=", 0) == 0) {
                const std::size_t colon = arg.find(':');
                if (colon == std::string::npos) return 4;
                user.addExtension(holder, kiv::platform::utf8ToWide(arg.substr(12, colon - 12)),
                                  kiv::platform::utf8ToWide(arg.substr(colon + 1)));
                continue;
            }
            for (const wchar_t* type : {L"audio", L"video", L"photo", L"document"}) {
                std::vector<int64_t> removed;
                user.addRootPath(holder, kiv::platform::fileNameToWide(argv[i]), type, removed);
            }
        }
        user.setSetting(holder, L"local.files.lastSynchronized", L"");
    }
    int rc = 0;
    {
        CMediumManager media(&app);
        if (const char* threshold = std::getenv("KIV_COMMIT_THRESHOLD"))
            g_commitThreshold = static_cast<uint32_t>(std::strtoul(threshold, nullptr, 10));
        media.start();
        std::vector<std::unique_ptr<MediaSource>> sources;
        sources.push_back(FileSystemMediaSource::create(&app));
        ScanListener run(&app, std::move(sources), &media);
        const uint32_t started = kiv::platform::GetTickCount();
        run.StartIndexing();
        CUser user(L"alice", L"", L"", L"", L"");
        while (user.getSettingValue(L"local.files.lastSynchronized").empty()) {
            if (kiv::platform::GetTickCount() - started > 300000) {
                rc = 3;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("%u\n", kiv::platform::GetTickCount() - started);
        run.StopIndexing();
        media.shutdown();
    }
    app.setDBManager(nullptr);
    return rc;
}
