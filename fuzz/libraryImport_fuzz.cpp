// libFuzzer target: the two outside library files, the iTunes library (first
// byte even) and the internet channel list (odd), read by their sources'
// indexing pass on a built library, with a logger that formats every line.
// Whatever the file, the walk must end: no crash, no out-of-bounds read, no
// undefined behaviour, no expansion beyond the limit.

#include "FormattingFuzzLog.h"

#include "kiv/indexing/ITunesLibraryMediaSource.h"
#include "kiv/indexing/InternetChannelsMediaSource.h"
#include "kiv/indexing/Win32Helper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

namespace {

// Builds one library in a fresh temporary folder and keeps it for the whole run, since setting up
// the database for each input would be slow. Each input then overwrites one of the two files whose
// paths the constructor worked out, and a new source object scans it. What a scan stores stays in
// the library, so later inputs meet the state that earlier ones left.
struct Library {
    std::shared_ptr<FormattingLog> log = std::make_shared<FormattingLog>();
    std::unique_ptr<CKivMediaApp> app;
    std::shared_ptr<CKivMediaDBManager> manager;
    std::string libraryFile;
    std::string channelFile;

    Library()
    {
        char root[] = "/tmp/kiv-import-fuzz-XXXXXX";
        if (!mkdtemp(root)) std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        // With this unset, the XDG default of $HOME/.config applies, and HOME is the temporary
        // folder by now.
        unsetenv("XDG_CONFIG_HOME");
        setModuleLogger(log);
        app = std::make_unique<CKivMediaApp>();
        manager = std::make_shared<CKivMediaDBManager>(app.get(), std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2");
        app->setDBManager(manager);
        if (app->buildDBScheme(L"alice") != S_OK) std::abort();
        {
            MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
            CUser user(L"alice", L"", L"", L"", L"");
            user.addDefaultExtensions(holder);
            // Set for alice, the same user the iTunes source is given below.
            user.setSetting(holder, L"app.iTunes.enabled", L"true");
        }
        const std::string music =
            kiv::platform::wideToFileName(Win32Helper::getSpecialFolderPath(kiv::platform::kCsidlMyMusic));
        ::mkdir((music + "/iTunes").c_str(), 0700);
        libraryFile = music + "/iTunes/iTunes Music Library.xml";
        channelFile = kiv::platform::wideToFileName(std::wstring(CFileTools::getDataFolder())) + "/iTVListing.xml";
    }
};

// Opening with "wb" truncates, so a short input keeps no tail of a longer one before it. It
// creates no folders, which is why the constructor makes iTunes first.
void write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    if (size < 1) return 0;
    // The first byte is only a selector and never reaches the file: 4 takes this branch, 1 and 3
    // the other.
    if (data[0] % 2 == 0) {
        write(library.libraryFile, data + 1, size - 1);
        ITunesLibraryMediaSource source(library.app.get(), {CUser(L"alice", L"", L"", L"", L"")});
        source.setPass(1);
        source.scan();
    } else {
        write(library.channelFile, data + 1, size - 1);
        // Bit 1 of the selector becomes the last argument: 1 gives false, 3 gives true.
        InternetChannelsMediaSource source(library.app.get(), MediaSource::libraryUsers(), L"iTVListing", data[0] & 2);
        source.setPass(1);
        source.scan();
    }
    // Runs after either branch, so that queued entries don't pile up from input to input.
    clearPropertyQueue();
    return 0;
}
