/*
 * Feeds word lists to the option parser and compares the three flags with a table. The rows vary
 * position, letter case and unknown words.
 */
#include "CleanerOptions.h"

#include <gtest/gtest.h>

TEST(CleanerOptions, OptionsAreCaseSensitiveTextAnywhereOnTheLine)
{
    struct Case {
        std::vector<std::string> words;
        bool quiet, keepFolders, upgrade1;
    } cases[] = {
        {{}, false, false, false},
        {{"/quiet"}, true, false, false},
        {{"/upgrade1", "x", "/quiet"}, true, false, true},
        {{"-v", "/quiet", "/upgrade1"}, true, false, true},
        {{"/keepfolders"}, false, true, false},
        {{"/QUIET", "/KeepFolders", "/Upgrade1"}, false, false, false},
        {{"/unknown", "quiet"}, false, false, false},
    };
    for (const Case& c : cases) {
        const CleanerOptions o = CleanerOptions::parse(c.words);
        // The first word labels a failing row.
        const std::string line = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(o.quiet, c.quiet) << line;
        EXPECT_EQ(o.keepFolders, c.keepFolders) << line;
        EXPECT_EQ(o.upgrade1, c.upgrade1) << line;
        // Either option alone is enough: /upgrade1 keeps the settings without setting keepFolders.
        EXPECT_EQ(o.keepsUserSettings(), c.keepFolders || c.upgrade1) << line;
    }
}
