// A host for KivRequestProxy.so alone, with the process's crash handler
// installed (no reporter started): runs the module until it ends the
// process, at most 60 s.
#include "kiv/foundation/CrashHandler.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    CrashHandler::Options options;
    options.applicationName = L"Kiv";
    options.startReporter = false;
    CrashHandler handler(options);
    void* module = ::dlopen(KIV_REQUESTPROXY_BIN_DIR "/KivRequestProxy.so", RTLD_NOW | RTLD_LOCAL);
    auto initialize = module ? reinterpret_cast<int (*)(const char*)>(::dlsym(module, "Initialize")) : nullptr;
    if (!initialize || initialize("") != 0) {
        std::fprintf(stderr, "the module did not start\n");
        return 2;
    }
    ::sleep(60);
    return 0;
}
