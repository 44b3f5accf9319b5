// A stand-in of the launcher for the setup wizard's tests: started by the
// wizard as "KivLauncher", it joins the bus under that name and answers
// "GetKivStatus" with status 0 ("up") until it is told to stop (SIGTERM) or
// two minutes have passed. Its pid goes to $KIV_ROOT/stub-launcher.pid, so
// the test that made it can end it.

#include "StubKivMedia.h"

#include "kiv/vek/VUtil.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onTerm(int) { g_stop = 1; }

} // namespace

int main()
{
    std::signal(SIGTERM, onTerm);
    const char* root = std::getenv("KIV_ROOT");
    if (root)
        std::ofstream(std::string(root) + "/stub-launcher.pid") << ::getpid() << "\n";
    StubKivMedia launcher{{L"GetKivStatus"}};
    launcher.reply(L"GetKivStatus", 0, [](VARIANT& out) {
        VUtil::CreateVariantArray(out, 1);
        VUtil::PutElement_int(out, 0, 0);
    });
    // The directory may still be coming up: a few tries.
    bool connected = false;
    for (int attempt = 0; attempt < 50 && !connected && !g_stop; ++attempt) {
        connected = launcher.Connect(L"127.0.0.1", L"KivLauncher") == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (connected && !g_stop && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (connected)
        launcher.Disconnect();
    return connected ? 0 : 1;
}
