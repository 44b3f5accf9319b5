// Records streams of every category through the bus into a fresh statistics
// file: the project's directory and KivStats.so in this process, with the
// library stand-in. Run in a private network namespace with $KIV_ROOT set.
// Usage: kivstats_record_streams <bin folder> [streams]; exit 0 when every
// stream was recorded.
#include "kiv/platform/HeldVariant.h"

#include "InProcessDirectory.h"
#include "MediaLibraryStandIn.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bin folder> [streams]\n", argv[0]);
        return 2;
    }
    const std::string bin = argv[1];
    const int streams = argc > 2 ? std::atoi(argv[2]) : 50;
    InProcessDirectory& directory = InProcessDirectory::get(bin + "/VekDirectory.so");
    if (!directory.error.empty() || directory.initialize(0) != 0) {
        std::fprintf(stderr, "no directory: %s\n", directory.error.c_str());
        return 1;
    }
    void* module = ::dlopen((bin + "/KivStats.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto initialize = module ? reinterpret_cast<int (*)(const char*)>(::dlsym(module, "Initialize")) : nullptr;
    auto close = module ? reinterpret_cast<int (*)(int)>(::dlsym(module, "Close")) : nullptr;
    if (!initialize || !close || initialize("") != 0) {
        std::fprintf(stderr, "KivStats.so did not start: %s\n", module ? "" : ::dlerror());
        return 1;
    }
    int failures = 0;
    {
        MediaLibraryStandIn library;
        library.addOneOfEach();
        if (library.Connect(L"127.0.0.1", L"KivMediaV2") != 0) {
            std::fprintf(stderr, "the library stand-in did not connect\n");
            return 1;
        }
        const wchar_t* media[] = {L"TV1", L"REC", L"VID", L"MP3", L"D1"};
        for (int i = 0; i < streams; ++i) {
            HeldVariant in, out, codes;
            putStreamInfo(in.v, L"user" + std::to_wstring(i % 3), media[i % 5], 1700000000 + i * 3600, 60 + i);
            const LONG sent = library.Request(L"KivStats", L"StreamInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v);
            if (sent != 0 || VUtil::GetSingleRetcode(codes.v) != 0)
                ++failures;
        }
        library.Disconnect();
    }
    close(0);
    directory.close(0);
    if (failures)
        std::fprintf(stderr, "%d of %d streams were not recorded\n", failures, streams);
    return failures ? 1 : 0;
}
