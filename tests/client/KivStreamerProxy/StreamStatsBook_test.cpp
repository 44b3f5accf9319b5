// Per-address viewing statistics: who reports, what waits in pending, and
// when an address may be refreshed again.
#include "kiv/streamerproxy/StreamStatsBook.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

using kiv::streamerproxy::StreamStatsBook;

namespace {

const std::wstring kUrl = L"https://portal.example/refresh?session=S3CR3T";
int viewerA, viewerB; // identities only

} // namespace

TEST(StreamStatsBook, ReportsOfOlderClicksAndUnviewedAddressesCountNothing)
{
    TempRoot root;
    LogCapture log;
    StreamStatsBook book;
    book.noteStatsProfile(kUrl, 5);
    book.setStatsViewer(&viewerA, kUrl);
    int32_t seconds = 40;
    EXPECT_FALSE(book.settleStats(&viewerA, kUrl, seconds, 4, true, 1000));
    EXPECT_EQ(book.getPendingStats(kUrl), 0);

    const std::wstring other = L"https://portal.example/other?session=S3CR3T";
    EXPECT_FALSE(book.settleStats(&viewerA, other, seconds, 9, true, 1000));
    const std::string text = log.text();
    EXPECT_NE(text.find("Don't update the stats, it concerns an older web click"), std::string::npos);
    EXPECT_NE(text.find("not handled by anyone"), std::string::npos);
    EXPECT_EQ(text.find("S3CR3T"), std::string::npos) << "the address's tokens were logged";
}

TEST(StreamStatsBook, OtherConnectionsSecondsComeOutWithTheViewersReport)
{
    StreamStatsBook book;
    book.noteStatsProfile(kUrl, 1);
    book.setStatsViewer(&viewerA, kUrl);
    int32_t other = 30;
    EXPECT_FALSE(book.settleStats(&viewerB, kUrl, other, 1, true, 1000));
    EXPECT_EQ(book.getPendingStats(kUrl), 30);
    int32_t seconds = 60;
    ASSERT_TRUE(book.settleStats(&viewerA, kUrl, seconds, 1, true, 1100));
    EXPECT_EQ(seconds, 90);
    EXPECT_EQ(book.getPendingStats(kUrl), 0); // final and positive: the entry goes
}

TEST(StreamStatsBook, OverlappingReportsCountOnlyTheTimeSinceTheLastOne)
{
    StreamStatsBook book;
    book.noteStatsProfile(kUrl, 1);
    book.setStatsViewer(&viewerA, kUrl);
    int32_t seconds = 60;
    ASSERT_TRUE(book.settleStats(&viewerA, kUrl, seconds, 1, false, 1000));
    EXPECT_EQ(book.getPendingStats(kUrl), 60); // a running report stays pending
    seconds = 60;
    ASSERT_TRUE(book.settleStats(&viewerA, kUrl, seconds, 1, false, 1020)); // 20 < 60 - 10
    EXPECT_EQ(seconds, 20 + 60);

    // The final report: 5 s since the last one, nothing new watched.
    seconds = 0;
    ASSERT_TRUE(book.settleStats(&viewerA, kUrl, seconds, 1, true, 1025));
    EXPECT_EQ(seconds, 5 + 80 + 0 - 60);
    EXPECT_EQ(book.getPendingStats(kUrl), 0);

    // Another connection's overlapping report adds only its new seconds.
    book.setStatsViewer(&viewerA, kUrl);
    int32_t other = 100;
    EXPECT_FALSE(book.settleStats(&viewerB, kUrl, other, 1, false, 1030)); // previous 0: no overlap
    other = 100;
    EXPECT_FALSE(book.settleStats(&viewerB, kUrl, other, 1, false, 1040)); // 10 < 100 - 10
    EXPECT_EQ(other, 10);
    EXPECT_EQ(book.getPendingStats(kUrl), 110);
}

TEST(StreamStatsBook, NegativeFinalTotalStaysPending)
{
    StreamStatsBook book;
    book.noteStatsProfile(kUrl, 1);
    book.setStatsViewer(&viewerA, kUrl);
    int32_t seconds = 60;
    ASSERT_TRUE(book.settleStats(&viewerA, kUrl, seconds, 1, true, 1000));
    seconds = 0;
    ASSERT_TRUE(book.settleStats(&viewerA, kUrl, seconds, 1, true, 1005));
    EXPECT_EQ(seconds, -55);
    EXPECT_EQ(book.getPendingStats(kUrl), -55);
}

TEST(StreamStatsBook, NewerClickForgetsFiguresAndClearingKeepsProfilesAndRefreshTimes)
{
    StreamStatsBook book;
    book.noteStatsProfile(kUrl, 1);
    book.setStatsViewer(&viewerA, kUrl);
    int32_t other = 30;
    book.settleStats(&viewerB, kUrl, other, 1, false, 1000);
    book.noteStatsProfile(kUrl, 1); // not newer: nothing forgotten
    EXPECT_EQ(book.getPendingStats(kUrl), 30);
    book.noteStatsProfile(kUrl, 2);
    EXPECT_EQ(book.getPendingStats(kUrl), 0);
    EXPECT_EQ(book.getStatsProfile(kUrl), 2);
    EXPECT_EQ(book.getStatsProfile(L"unknown"), 0);

    book.markStatsRefreshed(kUrl, 5000);
    other = 30;
    book.settleStats(&viewerB, kUrl, other, 2, false, 1000);
    book.clearViewing();
    EXPECT_EQ(book.getPendingStats(kUrl), 0);
    EXPECT_EQ(book.getStatsProfile(kUrl), 2);
    int32_t interval = 300, pending = -1;
    EXPECT_FALSE(book.canRefreshStats(kUrl, interval, pending, 5100));
    int32_t seconds = 10; // nobody views the address any more
    EXPECT_FALSE(book.settleStats(&viewerA, kUrl, seconds, 2, true, 5100));
}

TEST(StreamStatsBook, RefreshIsDueOnceTheIntervalHasPassed)
{
    TempRoot root;
    LogCapture log;
    StreamStatsBook book;
    int32_t interval = 300, pending = -1;
    EXPECT_TRUE(book.canRefreshStats(kUrl, interval, pending, 1000)); // never refreshed
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(interval, 300);

    book.markStatsRefreshed(kUrl, 1000);
    EXPECT_FALSE(book.canRefreshStats(kUrl, interval, pending, 1100));
    EXPECT_EQ(interval, 200);
    EXPECT_EQ(log.count("Skip the refresh but refresh next in 200s"), 1);

    book.noteStatsProfile(kUrl, 1);
    book.setStatsViewer(&viewerA, kUrl);
    int32_t other = 30;
    book.settleStats(&viewerB, kUrl, other, 1, false, 1100);
    interval = 300;
    EXPECT_TRUE(book.canRefreshStats(kUrl, interval, pending, 1300));
    EXPECT_EQ(pending, 30);
}

// Everything stopping clears the book while the relays taken off the lists
// still end on their threads: their final reports count nothing and are no
// fault, once for each relay of the address and until a viewer is set again;
// an address that never had a viewer stays one. A player's own profile has
// no refresh address, so many relays share the empty one.
TEST(StreamStatsBook, ReportsAfterAClearCountNothingAndAreNoFault)
{
    TempRoot root;
    StreamStatsBook book;
    const std::wstring none;
    {
        LogCapture log;
        book.setStatsViewer(&viewerA, none);
        book.clearViewing();
        for (int relay = 0; relay < 2; ++relay) {
            int32_t seconds = 30;
            EXPECT_FALSE(book.settleStats(relay == 0 ? &viewerA : &viewerB, none, seconds, 0, true, 1000));
            EXPECT_EQ(book.getPendingStats(none), 0);
        }
        const std::string text = log.text();
        EXPECT_EQ(text.find("not handled by anyone"), std::string::npos) << text;
    }
    LogCapture log;
    book.setStatsViewer(&viewerA, none);
    int32_t seconds = 30;
    EXPECT_TRUE(book.settleStats(&viewerA, none, seconds, 0, true, 1000));
    int32_t other = 30;
    EXPECT_FALSE(book.settleStats(&viewerB, L"https://portal.example/never", other, 0, true, 1000));
    EXPECT_NE(log.text().find("not handled by anyone"), std::string::npos);
}
