// The foreground mode inside this process: the launcher starts again after
// each end, and SIGTERM ends the waiting.

#include "ServiceTestSupport.h"
#include "ServiceWrapper.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Text.h"

#include <chrono>
#include <csignal>
#include <future>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using ConsoleTest = ServiceTest;

// Counts newlines, so a last line that is still being written is not counted.
int countLines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

TEST_F(ConsoleTest, TheLauncherStartsAgainAfterEachEndUntilSigterm)
{
    // Run as root, the test has the launcher started under another account; otherwise it can only
    // be the current user.
    const std::string user = geteuid() == 0 ? "nobody" : getpwuid(geteuid())->pw_name;
    CRegistryImpl().setString(L"Software\\Dorvane\\Kiv", L"LoginUser", kiv::platform::utf8ToWide(user));
    std::ostringstream out;
    ServiceWrapper wrapper("kiv", out);
    auto console = std::async(std::launch::async, [&wrapper] { return wrapper.runConsole(150); });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each launch adds one line, so three lines mean that the launcher was started again at least
    // twice.
    while (countLines(readFileBytes(m_launches)) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(countLines(readFileBytes(m_launches)), 3);

    // The signal goes to this very process. Its default action would end the whole test run, so
    // the console mode must be handling it by now.
    kill(getpid(), SIGTERM);
    ASSERT_EQ(console.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(console.get(), 0);
    EXPECT_EQ(out.str(), "");
}

} // namespace
