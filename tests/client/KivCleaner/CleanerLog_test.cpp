/*
 * Checks the text the clean-up log produces: the format and length of a line, the trimming of a
 * full pane, and what the quiet flag suppresses. The two static functions are fed plain strings,
 * while the quiet test goes through log objects and their listener.
 */
#include "CleanerLog.h"

#include <gtest/gtest.h>

TEST(CleanerLog, LineCarriesLocalTimeToTheMillisecondAndCutsLongMessages)
{
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 stand for 2026/01.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(CleanerLog::formatLine(t, 42, "Uninstall returned 0"), "2026/01/05 07:08:09.042 - Uninstall returned 0\n");
    const std::string longLine = CleanerLog::formatLine(t, 0, std::string(5000, 'x'));
    // Prefix, cut message and the line end, which the cut must not swallow.
    EXPECT_EQ(longLine.size(), std::string("2026/01/05 07:08:09.000 - ").size() + CleanerLog::kMessageLimit + 1);
}

TEST(CleanerLog, FullPaneDropsOldestLinesSoTheNewLineFitsWithRoomToSpare)
{
    std::string pane;
    const std::string old = std::string(99, 'o') + "\n";
    // Lines of 100 bytes fill the pane to exactly 29900.
    while (pane.size() < 29900)
        pane += old;
    const std::string before = pane;
    const std::string line = std::string(199, 'n') + "\n";
    CleanerLog::appendTrimmed(pane, line);
    ASSERT_GE(pane.size(), line.size());
    EXPECT_EQ(pane.substr(pane.size() - line.size()), line);
    // The dropped part is the old size less what is left of it: at least the 200 bytes of the new
    // line plus kTrimSlack.
    EXPECT_GE(before.size() - (pane.size() - line.size()), line.size() + CleanerLog::kTrimSlack);
    EXPECT_LE(pane.size(), CleanerLog::kPaneLimit);
    // Whole lines only: what is left is the tail of the old pane.
    const std::string kept = pane.substr(0, pane.size() - line.size());
    EXPECT_EQ(before.substr(before.size() - kept.size()), kept);
    // A remainder would mean that a line was cut in the middle.
    EXPECT_EQ(kept.size() % old.size(), 0u);

    std::string small = "a\n";
    CleanerLog::appendTrimmed(small, "b\n");
    EXPECT_EQ(small, "a\nb\n");
}

TEST(CleanerLog, QuietLogKeepsAndShowsNothing)
{
    CleanerLog quiet(true, false);
    int calls = 0;
    quiet.setListener([&](const std::string&) { ++calls; });
    quiet.line("Deleting key %s...", "Software\\Dorvane\\Kiv");
    EXPECT_EQ(quiet.pane(), "");
    EXPECT_EQ(calls, 0);

    CleanerLog shown(false, false);
    std::string seen;
    shown.setListener([&](const std::string& pane) { seen = pane; });
    shown.line("Uninstall returned %d", -1);
    EXPECT_NE(seen.find(" - Uninstall returned -1\n"), std::string::npos);
    EXPECT_EQ(seen, shown.pane());
}
