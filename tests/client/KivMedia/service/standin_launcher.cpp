// The launcher as the media library's host test needs it, with the bus
// directory: loads the project's directory (VekDirectory.so), joins it as
// "KivLauncher" offering RestartKiv, which appends one line to a file
// instead of restarting anything, creates the ready file and runs until
// SIGTERM. Arguments: the directory module, the restart record, the ready file.

#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class Launcher : public VekSatellite {
public:
    explicit Launcher(std::string record) : m_record(std::move(record)) {}

protected:
    void DeclareServices() override
    {
        AddService(L"RestartKiv", L"records the request",
                   new VekSatelliteDelegateMember<Launcher>(this, &Launcher::restart));
    }

private:
    int restart(const wchar_t*, const VARIANT&, VARIANT*)
    {
        std::ofstream(m_record, std::ios::app) << "RestartKiv\n";
        return 0;
    }
    std::string m_record;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VekDirectory.so RECORD READY\n", argv[0]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    using EntryPoint = int (*)(int);
    auto initialize = module ? reinterpret_cast<EntryPoint>(::dlsym(module, "Initialize")) : nullptr;
    auto close = module ? reinterpret_cast<EntryPoint>(::dlsym(module, "Close")) : nullptr;
    if (!initialize || !close || initialize(0) != 0) {
        std::fprintf(stderr, "cannot start the directory %s\n", argv[1]);
        return 1;
    }
    int status = 0;
    {
        Launcher launcher(argv[2]);
        if (launcher.Connect(L"127.0.0.1", L"KivLauncher") != 0) {
            std::fprintf(stderr, "cannot join the directory\n");
            status = 1;
        } else {
            std::ofstream(argv[3]) << "ready\n";
            int signal = 0;
            sigwait(&stop, &signal);
            launcher.Disconnect();
        }
    }
    close(0);
    return status;
}
