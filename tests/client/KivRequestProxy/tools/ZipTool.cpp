// Drives the request proxy for scripts: starts the bus directory in process,
// the module and a media library stand-in whose account "ann" has the root
// folder given first, then runs each command in turn:
//   zip FILE...   CreateZip of the files' ids; prints "zip PATH" once whole
//   get PATH      GetFile; prints "get CODE"
#include "kiv/foundation/FolderId.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LibraryStandIn.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using kiv::platform::fileNameToWide;

LONG call(VekSatellite& client, const wchar_t* service, const VARIANT& in, HeldVariant& answer)
{
    HeldVariant out, codes;
    const LONG sent = client.Request(L"AllTzMediaProxy", service, in, &out.v, VEK_NOFLAGS, &codes.v);
    if (sent != 0)
        return sent;
    VUtil::GetElement_VARIANT(out.v, 0, answer.v);
    return VUtil::GetSingleRetcode(codes.v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT (zip FILE... | get PATH)...\n", argv[0]);
        return 2;
    }
    const std::string bin = KIV_REQUESTPROXY_BIN_DIR;
    InProcessDirectory& directory = InProcessDirectory::get(bin + "/VekDirectory.so");
    if (!directory.error.empty() || directory.initialize(0) != 0) {
        std::fprintf(stderr, "no directory: %s\n", directory.error.c_str());
        return 2;
    }
    LibraryStandIn library;
    library.roots[L"ann"] = {fileNameToWide(argv[1])};
    void* module = ::dlopen((bin + "/KivRequestProxy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto initialize = module ? reinterpret_cast<int (*)(const char*)>(::dlsym(module, "Initialize")) : nullptr;
    auto close = module ? reinterpret_cast<int (*)(int)>(::dlsym(module, "Close")) : nullptr;
    if (library.Connect(L"127.0.0.1", L"KivMediaV2") != 0 || !initialize || !close || initialize("") != 0) {
        std::fprintf(stderr, "the module did not start\n");
        return 2;
    }
    int result = 0;
    for (int i = 2; i < argc;) {
        const std::string command = argv[i++];
        std::vector<std::wstring> args;
        while (i < argc && std::strcmp(argv[i], "zip") != 0 && std::strcmp(argv[i], "get") != 0)
            args.push_back(fileNameToWide(argv[i++]));
        HeldVariant in, answer;
        if (command == "zip") {
            VUtil::CreateVariantArray(in.v, static_cast<LONG>(args.size() + 1));
            VUtil::PutElement_wstring(in.v, 0, L"ann");
            for (std::size_t k = 0; k < args.size(); ++k)
                VUtil::PutElement_wstring(in.v, static_cast<LONG>(k + 1), pathToMediumId(CStdStr<wchar_t>(args[k])));
            const LONG code = call(library, L"CreateZip", in.v, answer);
            if (code != 0) {
                std::printf("zip failed %d\n", static_cast<int>(code));
                result = 1;
                continue;
            }
            const std::string zip = kiv::platform::wideToFileName(VUtil::GetElementWString(answer.v, 0));
            // A big zip is answered before it is whole; it appears under its name when it is.
            for (int wait = 0; wait < 6000 && !std::filesystem::exists(zip); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::printf("zip %s\n", zip.c_str());
        } else if (command == "get" && args.size() == 1) {
            VUtil::CreateVariantArray(in.v, 1);
            VUtil::PutElement_wstring(in.v, 0, args[0]);
            std::printf("get %d\n", static_cast<int>(call(library, L"GetFile", in.v, answer)));
        } else {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            result = 2;
        }
        std::fflush(stdout);
    }
    close(0);
    library.Disconnect();
    directory.close(0);
    return result;
}
