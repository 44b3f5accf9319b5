#include "kiv/streamerproxy/StreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/power/PowerManagement.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace kiv::streamerproxy;

namespace {

class CountingPower : public kiv::power::PowerManagement {
public:
    CountingPower() : PowerManagement(nullptr, nullptr) {}
    void blockStandby() override { ++blocks; }
    void allowStandby() override { ++allows; }
    std::atomic<int> blocks{0};
    std::atomic<int> allows{0};
};

class ManagerAccounting : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        power = std::make_shared<CountingPower>();
        manager->setPower(power);
    }
    void TearDown() override { StreamProxyManager::destroyInstance(); }

    StreamProxyManager* manager{nullptr};
    std::shared_ptr<CountingPower> power;
};

} // namespace

TEST_F(ManagerAccounting, TheIdleTimerArmsOnlyWhenTheLastServerStreamStops)
{
    manager->streamStarted(true);
    manager->streamStarted(true);
    manager->streamStarted(false);
    EXPECT_EQ(power->blocks, 3);
    manager->streamStopped(true);
    manager->streamStopped(true);
    EXPECT_FALSE(manager->serverIdleArmed()); // the direct road has no idle end
    EXPECT_EQ(power->allows, 0); // a server stream still runs
    manager->streamStarted(false);
    manager->streamStopped(false);
    EXPECT_FALSE(manager->serverIdleArmed());
    manager->streamStarted(true);
    manager->streamStopped(true);
    manager->streamStopped(false);
    EXPECT_TRUE(manager->serverIdleArmed());
    EXPECT_EQ(power->allows, 1);
    EXPECT_EQ(manager->directStreams() + manager->serverStreams(), 0);
    manager->streamStopped(false); // not counted: no negative count, no second allow
    EXPECT_EQ(manager->serverStreams(), 0);
    EXPECT_EQ(power->allows, 1);
    manager->streamStarted(false);
    EXPECT_EQ(power->blocks, 6);
}

TEST_F(ManagerAccounting, TheIdleEndStopsTheLinkAlone)
{
    manager->onServerIdle();
    EXPECT_TRUE(manager->stopLink);
    EXPECT_FALSE(manager->stopDirect);
}

TEST_F(ManagerAccounting, OneIdOnBothRoadsNamesTwoRelays)
{
    // The stream server numbers its players itself; a direct relay's own id
    // may be the same number.
    auto server = std::make_shared<StreamProxy>(L"S", false);
    auto direct = std::make_shared<StreamProxy>(L"D", true);
    manager->addProxy(3, direct);
    manager->addProxy(3, server);
    EXPECT_EQ(manager->acquireProxy(3, true), direct);
    EXPECT_EQ(manager->acquireProxy(3, false), server);
    EXPECT_TRUE(manager->removeServerProxy(server));
    EXPECT_EQ(manager->acquireProxy(3, true), direct);
    EXPECT_EQ(manager->acquireProxy(3, false), nullptr);
}

TEST_F(ManagerAccounting, CleanUpTakesOutOneRoadAndAnAcquiredRelaySurvives)
{
    auto server = std::make_shared<StreamProxy>(L"S", false);
    auto direct = std::make_shared<StreamProxy>(L"D", true);
    manager->addProxy(7, server);
    manager->addProxy(8, direct);
    std::weak_ptr<StreamProxy> serverGone = server;
    std::shared_ptr<StreamProxy> held = manager->acquireProxy(7, false);
    server.reset();
    EXPECT_EQ(manager->acquireProxy(99, false), nullptr);
    int cleared = 0;
    manager->clearStatistics = [&] { ++cleared; };
    manager->cleanUpProxies(true, false);
    EXPECT_EQ(manager->acquireProxy(7, false), nullptr);
    EXPECT_EQ(manager->acquireProxy(8, true), direct);
    EXPECT_EQ(manager->proxyCount(), 1u);
    EXPECT_FALSE(serverGone.expired()); // still in use by its holder
    held.reset();
    EXPECT_TRUE(serverGone.expired());
    EXPECT_EQ(cleared, 0); // nothing stopped
    EXPECT_TRUE(manager->removeServerProxy(direct));
    EXPECT_FALSE(manager->removeServerProxy(direct));
    manager->stopAll = true;
    manager->cleanUpProxies(true, true);
    EXPECT_EQ(cleared, 1);
    // The manager's own end clears the statistics again: not into this
    // test's counter, which is gone by then.
    manager->clearStatistics = nullptr;
}

TEST_F(ManagerAccounting, SuspendStopsEverythingOnceAndResumeLetsItStartAgain)
{
    int mapped = 0, unmapped = 0;
    manager->mapWakeOnLan = [&] { ++mapped; };
    manager->unmapWakeOnLan = [&] { ++unmapped; };
    manager->suspendPauseMs = 0;
    manager->onResume(); // no suspend before: nothing
    EXPECT_EQ(unmapped, 0);
    manager->onSuspend();
    manager->onSuspend();
    EXPECT_EQ(mapped, 1);
    EXPECT_TRUE(manager->stopAll && manager->stopLink && manager->stopDirect && manager->stop);
    manager->onResume();
    EXPECT_EQ(unmapped, 1);
    EXPECT_FALSE(manager->stopAll);
    EXPECT_FALSE(manager->stop);
}
