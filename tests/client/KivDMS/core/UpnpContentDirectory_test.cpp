/*
 * Checks that the directory finds browse objects by id or alias while a background sweep drops
 * those whose time has passed. Objects are shared pointers, so a test can still read or
 * re-register one after the directory has let it go. Most tests pass a short sweep interval in
 * milliseconds so that sweeps happen within the test. Expiry is waited for by polling, and the
 * last test lets several threads register and look up during sweeps.
 */
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/dms/UpnpContentDirectory.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The directory knows the object as "i/" plus the media id, so item("old") is found under i/old.
boost::shared_ptr<UpnpBrowseObject> item(const std::string& mediaId)
{
    return boost::shared_ptr<UpnpBrowseObject>(new UpnpBrowseVideo(mediaId, "Video " + mediaId));
}

/// Polls until predicate holds, at most ms.
template <typename P>
bool eventually(P predicate, int ms = 3000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // The predicate runs before the clock is looked at, so it is tried at least once, and a slow
    // machine gets a last try after its final sleep.
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(UpnpContentDirectory, IdsAndAliasesUntilTheObjectExpires)
{
    TempRoot root;
    LogCapture log;
    UpnpContentDirectory directory(50);
    auto fresh = item("keep");
    // 0 means no expiry: this object has to outlive every sweep below.
    fresh->setExpiration(0);
    auto stale = item("old");
    stale->addAlias("alias");
    // Expiry is a time in whole seconds since the epoch, not a duration.
    stale->setExpiration(static_cast<int64_t>(std::time(nullptr)) + 1);
    directory.registerObject(fresh);
    directory.registerObject(stale);
    EXPECT_EQ(stale, directory.findObject("i/old"));
    EXPECT_EQ(stale, directory.findObject("alias"));
    EXPECT_FALSE(directory.findObject("i/missing"));

    // Both keys go with the object; a holder keeps it alive.
    ASSERT_TRUE(eventually([&] { return !directory.findObject("i/old") && !directory.findObject("alias"); }));
    EXPECT_EQ(fresh, directory.findObject("i/keep"));
    // Only i/keep is left; the alias counted as a key of its own until it was swept.
    EXPECT_EQ(1u, directory.objectCount());
    EXPECT_EQ("Video old", stale->getTitle());

    // Registered again, it is found again.
    stale->setExpiration(0);
    // The expiry has to be cleared first, or the next sweep would take the object again. The alias
    // stays with the object, so registering restores both keys.
    directory.registerObject(stale);
    EXPECT_EQ(stale, directory.findObject("alias"));
    // With two sweeps the log reads 1 deleted with 2 left, then 1 deleted with 1 left, so the line
    // with 1 left appears either way.
    const std::string logged = log.text();
    // Both keys go in one sweep, or in two when the clock ticks between them.
    EXPECT_TRUE(logged.find("Deleted 2 expired entries (1 left)") != std::string::npos ||
                logged.find("Deleted 1 expired entries (1 left)") != std::string::npos)
        << logged;
}

TEST(UpnpContentDirectory, ALaterObjectReplacesTheEarlierUnderItsKeys)
{
    UpnpContentDirectory directory;
    auto first = item("1");
    auto second = item("1");
    auto aliased = boost::shared_ptr<UpnpBrowseObject>(new UpnpBrowseObjectStatic("0", "Root", 0));
    aliased->addAlias("i/1"); // an alias over another object's id
    directory.registerObject(first);
    directory.registerObject(second);
    EXPECT_EQ(second, directory.findObject("i/1"));
    directory.registerObject(aliased);
    EXPECT_EQ(aliased, directory.findObject("i/1"));
    EXPECT_EQ(aliased, directory.findObject("0"));
    // The keys are i/1 and 0. Registering over a key replaces its entry and does not add one.
    EXPECT_EQ(2u, directory.objectCount());
    // A null object is ignored.
    directory.registerObject(boost::shared_ptr<UpnpBrowseObject>());
    EXPECT_EQ(2u, directory.objectCount());
}

TEST(UpnpContentDirectory, StoppingDuringTheFirstWaitAndQuietSweeps)
{
    TempRoot root;
    LogCapture log;
    const auto started = Clock::now();
    {
        UpnpContentDirectory directory; // a minute between sweeps
        directory.registerObject(item("stale"));
    }
    // The block above has ended, so the destructor has returned. It must wake the sweeper from its
    // one-minute wait, or this bound would be missed by far.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    {
        UpnpContentDirectory directory(20);
        auto never = item("never");
        // A negative expiry, like 0, keeps the object. The sleep below leaves room for about seven
        // sweeps of 20 ms.
        never->setExpiration(-1);
        directory.registerObject(never);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(1u, directory.objectCount());
    }
    // A sweep that removes nothing writes no line, which keeps the log quiet on an idle server.
    EXPECT_EQ(0, log.count("expired entries"));
}

TEST(UpnpContentDirectory, SweepsWhileContainersListAndRegister)
{
    // Sweeping every millisecond makes sweeps overlap with the registrations and lookups of the
    // threads.
    UpnpContentDirectory directory(1);
    auto rootObject = boost::shared_ptr<UpnpBrowseObjectStatic>(new UpnpBrowseObjectStatic("0", "Root", 0));
    rootObject->setExpiration(-1);
    // Set before children are added. Nothing in this test calls registerObject(), so root and
    // folders become findable through this link alone.
    rootObject->setContentDirectory(&directory);
    std::vector<boost::shared_ptr<UpnpBrowseVekSearch>> folders;
    for (int i = 0; i < 4; ++i) {
        folders.emplace_back(new UpnpBrowseVekSearch("c/" + std::to_string(i), "Folder", 0));
        rootObject->addChild(folders.back());
    }

    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the rest is shared by reference and
        // stays alive until the joins.
        threads.emplace_back([&, t] {
            const auto deadline = Clock::now() + std::chrono::milliseconds(400);
            for (int n = 0; n < 20000 && Clock::now() < deadline; ++n) {
                // A listing: fresh children under the same ids, then a walk.
                auto child = boost::shared_ptr<UpnpBrowseObject>(new UpnpBrowseAudio(std::to_string(n % 50), "S"));
                // Each thread fills its own folder, but all use the ids i/0 to i/49, so they keep
                // replacing each other's entries in the directory.
                folders[t]->addChild(child);
                // 7 and 50 share no factor, so the lookups reach all 50 ids in another order than
                // the additions: round 1 adds i/1 and looks for i/7. Early rounds may miss, so
                // hits are counted and not demanded.
                if (auto found = directory.findObject("i/" + std::to_string((n * 7) % 50))) {
                    EXPECT_FALSE(found->getTitle().empty());
                    ++lookups;
                }
                EXPECT_TRUE(directory.findObject("0"));
                EXPECT_EQ(4, rootObject->getChildCount());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(lookups.load(), 0);
    EXPECT_TRUE(directory.findObject("c/0"));
}

} // namespace
