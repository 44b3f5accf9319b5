// Notices of writes to the registry store: a write of this process or of
// another one is told at once; reads, and files beside the store, are not.
#include "kiv/platform/RegistryChange.h"
#include "kiv/platform/Registry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using kiv::platform::Registry;

class Count {
public:
    void add()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    /// Waits up to limit for more than seen reports; whether they came.
    bool waitPast(int seen, milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_count > seen; });
    }
    int now()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count{0};
};

bool kivreg(const std::string& arguments)
{
    return std::system((binDir() + "/kivreg " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(RegistryChangeWatch, WritesAreToldAtOnceAndReadsOrOtherFilesNever)
{
    TempRoot root;
    Registry store;
    ASSERT_TRUE(store.setValue("Software\\Kiv", "first", kiv::platform::kRegSz, Registry::encodeString(L"x")));
    Count count;
    kiv::platform::RegistryChangeWatch watch([&count] { count.add(); });
    ASSERT_TRUE(watch.watching());

    struct Case {
        const char* what;
        std::function<bool()> act;
        bool told;
    };
    const std::vector<Case> cases = {
        {"a write of this process",
         [&] { return store.setValue("Software\\Kiv", "server", kiv::platform::kRegSz, Registry::encodeString(L"a")); },
         true},
        {"a write of another process", [] { return kivreg("set 'Software\\Dorvane\\Kiv\\VekClient' server --string b"); },
         true},
        {"a deleted value", [&] { return store.deleteValue("Software\\Kiv", "server"); }, true},
        {"reads", [&] {
             uint32_t type = 0;
             std::string data;
             std::vector<Registry::Value> values;
             return store.getValue("Software\\Kiv", "first", type, data) && store.listValues("Software\\Kiv", values) &&
                    kivreg("get 'Software\\Dorvane\\Kiv\\VekClient' server");
         },
         false},
        {"a file beside the store", [&] { return bool(std::ofstream(root.path() + "/registry.db.txt") << "x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What an earlier case wrote is told by now.
        while (count.waitPast(count.now(), milliseconds(200))) {
        }
        const int seen = count.now();
        const auto start = Clock::now();
        ASSERT_TRUE(c.act());
        if (c.told) {
            EXPECT_TRUE(count.waitPast(seen, milliseconds(2000)));
            EXPECT_LT(Clock::now() - start, milliseconds(1000));
        } else {
            EXPECT_FALSE(count.waitPast(seen, milliseconds(300)));
        }
    }
}

// A store that is made only after the watch began (a first start) is watched all the same.
TEST(RegistryChangeWatch, AStoreMadeLaterIsToldToo)
{
    TempRoot root;
    ASSERT_NE(std::ifstream(Registry::defaultFile()).good(), true) << "no store yet";
    Count count;
    kiv::platform::RegistryChangeWatch watch([&count] { count.add(); });
    ASSERT_TRUE(watch.watching());
    ASSERT_TRUE(Registry().setValue("Software\\Kiv", "v", kiv::platform::kRegDword, std::string("\x01\0\0\0", 4)));
    EXPECT_TRUE(count.waitPast(0, milliseconds(2000)));
}

TEST(RegistryChangeWatch, AFolderThatCannotBeWatchedWatchesNothingAndEndsAtOnce)
{
    const auto start = Clock::now();
    {
        kiv::platform::RegistryChangeWatch watch([] {}, "/nonexistent/kiv/registry.db");
        EXPECT_FALSE(watch.watching());
    }
    {
        TempRoot root;
        kiv::platform::RegistryChangeWatch watch([] {});
        EXPECT_TRUE(watch.watching());
    }
    EXPECT_LT(Clock::now() - start, milliseconds(500)) << "the destructor waits for the thread's next look";
}

} // namespace
