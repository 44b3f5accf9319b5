// The Qt module shell: a module's run from creation to destruction, the
// argument string kept out of the log, and Close at any moment (before the
// run, twice, during initialisation, racing the loop's start) ending the run
// promptly instead of leaving the host waiting.

#include "kiv/module/KivModuleBaseQT.h"
#include "kiv/module/KivModuleMain.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"

#include "TempRoot.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// What the fixture module saw, in order.
struct Trace {
    std::mutex lock;
    std::vector<std::string> events;
    std::wstring arguments;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

Trace* g_trace = nullptr;
bool g_initResult = true;
std::function<void()> g_duringInit;
std::atomic<bool> g_initialized{false};

class TestModule : public KivModuleBaseQT {
public:
    TestModule() : KivModuleBaseQT(L"TestModule") {}
    ~TestModule() override { g_trace->add("destroyed"); }
    bool initialize(const std::wstring& arguments) override
    {
        g_trace->arguments = arguments;
        g_trace->add("initialize");
        if (g_duringInit) g_duringInit();
        g_initialized = true;
        return g_initResult;
    }
    void shutdown() override { g_trace->add("shutdown"); }
};

KivModuleBaseQT* makeModule() { return new TestModule(); }
KivModuleBaseQT* makeNothing() { return nullptr; }

class KivModuleMainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "store_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv); // lives for the whole test program
        }
    }
    void SetUp() override
    {
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", LOG_DEBUG);
        g_trace = &m_trace;
        g_initResult = true;
        g_duringInit = nullptr;
        g_initialized = false;
    }
    void TearDown() override { g_duringInit = nullptr; }

    /// Runs kivModuleMain on a thread of its own, as the host does; the result,
    /// or -100 when it has not returned within the limit.
    static std::future<int> start(KivModuleFactory factory, const char* arguments)
    {
        return std::async(std::launch::async, [factory, arguments] { return kivModuleMain(factory, arguments); });
    }
    static int resultWithin(std::future<int>& run, std::chrono::milliseconds limit)
    {
        if (run.wait_for(limit) != std::future_status::ready) {
            // Never leave the thread blocked: the host would hang the same way.
            kivModuleClose();
            run.wait();
            return -100;
        }
        return run.get();
    }
    static void waitInitialized()
    {
        for (int i = 0; i < 500 && !g_initialized; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(g_initialized);
    }
    static std::string moduleLog() { return readFileBytes(kiv::platform::logFolder() + "/TestModule.log"); }

    TempRoot m_root;
    Trace m_trace;
};

using Events = std::vector<std::string>;

TEST_F(KivModuleMainTest, NormalRunShutsDownBeforeDestroyingAndLogsInOrder)
{
    auto run = start(&makeModule, nullptr);
    waitInitialized();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into exec()
    kivModuleClose();
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(5)), 0);
    EXPECT_EQ(m_trace.all(), (Events{"initialize", "shutdown", "destroyed"}));
    EXPECT_EQ(m_trace.arguments, L"");

    const std::string log = moduleLog();
    const auto created = log.find("KivModuleBaseQT TestModule\n");
    const auto init = log.find("KivModuleBaseQT TestModule Initialize()");
    const auto close = log.find("KivModuleBaseQT TestModule close");
    const auto end = log.find("~KivModuleBaseQT TestModule");
    ASSERT_NE(created, std::string::npos) << log;
    ASSERT_NE(init, std::string::npos) << log;
    ASSERT_NE(close, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(created, init);
    EXPECT_LT(init, close);
    EXPECT_LT(close, end);
}

TEST_F(KivModuleMainTest, ArgumentsReachInitializeDecodedButNeverTheLog)
{
    g_duringInit = [] { kivModuleClose(); };
    auto run = start(&makeModule, "login\xc3\xa9 s3cretPw");
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(5)), 0);
    EXPECT_EQ(m_trace.arguments, L"login\u00e9 s3cretPw");
    const std::string log = moduleLog();
    EXPECT_NE(log.find("KivModuleBaseQT TestModule Initialize(...)"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cretPw"), std::string::npos);
    EXPECT_EQ(log.find("login"), std::string::npos);
}

TEST_F(KivModuleMainTest, EmptyArgumentsLogLikeNone)
{
    g_duringInit = [] { kivModuleClose(); };
    auto run = start(&makeModule, "");
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(5)), 0);
    EXPECT_NE(moduleLog().find("Initialize()"), std::string::npos);
}

TEST_F(KivModuleMainTest, FactoryWithoutObjectGivesOneAndTheErrorLine)
{
    auto logger = std::make_shared<CBBLog>(L"Shell.log", false, 0x80000);
    setModuleLogger(logger);
    auto run = start(&makeNothing, nullptr);
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(5)), 1);
    auto nullFactory = start(nullptr, nullptr);
    EXPECT_EQ(resultWithin(nullFactory, std::chrono::seconds(5)), 1);
    logger.reset();
    const std::string log = readFileBytes(kiv::platform::logFolder() + "/Shell.log");
    EXPECT_NE(log.find("[ERROR] - KivModuleBaseQT has no instance!"), std::string::npos) << log;
}

TEST_F(KivModuleMainTest, FailedInitializeReturnsOneAtOnceAfterShuttingDownAndDeletingTheObject)
{
    g_initResult = false;
    auto run = start(&makeModule, nullptr);
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(2)), 1);
    // What the failed start left running ends before the return, after
    // which the host may unload the module; the object is not leaked.
    EXPECT_EQ(m_trace.all(), (Events{"initialize", "shutdown", "destroyed"}));
    // No event loop ran, so no close either.
    EXPECT_EQ(moduleLog().find("TestModule close"), std::string::npos);
}

TEST_F(KivModuleMainTest, CloseBeforeTheRunAndTwiceEndsTheRunPromptly)
{
    kivModuleClose();
    kivModuleClose();
    auto run = start(&makeModule, nullptr);
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(2)), 0);
    EXPECT_EQ(m_trace.all(), (Events{"initialize", "shutdown", "destroyed"}));
}

TEST_F(KivModuleMainTest, CloseFromAnotherThreadDuringInitializeIsNotLost)
{
    g_duringInit = [] {
        std::thread host([] { kivModuleClose(); });
        host.join();
    };
    auto run = start(&makeModule, nullptr);
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(2)), 0);
    EXPECT_EQ(m_trace.all(), (Events{"initialize", "shutdown", "destroyed"}));
}

TEST_F(KivModuleMainTest, CloseRacingTheStartOfTheLoopNeverHangs)
{
    // The host's Close may land anywhere between the thread's start and exec().
    for (int i = 0; i < 40; ++i) {
        m_trace.events.clear();
        g_initialized = false;
        auto run = start(&makeModule, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds((i % 8) * 250));
        kivModuleClose();
        ASSERT_EQ(resultWithin(run, std::chrono::seconds(3)), 0) << "round " << i;
    }
}

TEST_F(KivModuleMainTest, CloseWithNoRunDoesNothingHarmful)
{
    kivModuleClose();
    // The kept request ends the next run at once rather than being lost.
    auto run = start(&makeModule, nullptr);
    EXPECT_EQ(resultWithin(run, std::chrono::seconds(2)), 0);
    // Consumed: a later run waits for its own Close again.
    g_initialized = false;
    auto second = start(&makeModule, nullptr);
    waitInitialized();
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    kivModuleClose();
    EXPECT_EQ(resultWithin(second, std::chrono::seconds(2)), 0);
}

TEST_F(KivModuleMainTest, QuitEndsTheApplicationLoop)
{
    TestModule module;
    QTimer::singleShot(50, [&module] { module.quit(); });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_STREQ(module.metaObject()->className(), "KivModuleBaseQT");
}

// A module that gives up while the host still loads the others asks from
// its own thread before the application's loop runs: the loop must still end
// once it starts (an exit asked then used to be forgotten).
TEST_F(KivModuleMainTest, QuitAskedBeforeTheLoopRunsEndsItOnceItStarts)
{
    TestModule module;
    std::thread([&module] { module.quit(); }).join();
    bool ended = true;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&ended] {
        ended = false;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(ended) << "the early quit was lost";
}

} // namespace
