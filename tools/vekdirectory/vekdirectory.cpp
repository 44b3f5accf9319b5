// vekdirectory: loads VekDirectory.so from its own folder, starts it and
// keeps it serving until SIGTERM or SIGINT. Exit status 0 after a clean stop,
// 1 when the library cannot be loaded, 2 when it does not start, 3 when the
// settings store cannot be opened.

#include "kiv/platform/Registry.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string ownFolder()
{
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<std::size_t>(n));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

} // namespace

int main()
{
    // The signals are taken by sigwait alone, in every thread the directory starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The directory reads its port and id from the store and writes them
    // back: never into a damaged file.
    const std::string unusable = kiv::platform::Registry().openError();
    if (!unusable.empty()) {
        std::fprintf(stderr, "vekdirectory: %s\n", unusable.c_str());
        return kiv::platform::Registry::kUnusableExitStatus;
    }
    const std::string library = ownFolder() + "/VekDirectory.so";
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "vekdirectory: cannot load %s: %s\n", library.c_str(), ::dlerror());
        return 1;
    }
    using Entry = int (*)(int);
    auto initialize = reinterpret_cast<Entry>(::dlsym(handle, "Initialize"));
    auto close = reinterpret_cast<Entry>(::dlsym(handle, "Close"));
    if (!initialize || !close) {
        std::fprintf(stderr, "vekdirectory: %s lacks Initialize or Close\n", library.c_str());
        return 1;
    }
    const int rc = initialize(0);
    if (rc != 0) {
        std::fprintf(stderr, "vekdirectory: Initialize failed: %d (0x%x)\n", rc, static_cast<unsigned>(rc));
        close(0);
        return 2;
    }
    std::fprintf(stdout, "vekdirectory: serving\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    close(0);
    return 0;
}
