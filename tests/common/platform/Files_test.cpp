#include "kiv/platform/Files.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using kiv::platform::isTrustedPath;

TEST(FilesTrust, OnlyPathsNobodyElseCanChangeAreTrusted)
{
    TempRoot root;
    const std::string file = root.path() + "/module.so";
    std::ofstream(file) << "x";
    struct Case {
        mode_t mode;
        bool trusted;
    };
    const Case cases[] = {{0755, true}, {0700, true}, {0775, false}, {0757, false}, {0555, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(isTrustedPath(file), c.trusted) << std::oct << c.mode;
    }
    // A link counts by its target; a missing path is left to the loader.
    ASSERT_EQ(chmod(file.c_str(), 0775), 0);
    ASSERT_EQ(symlink(file.c_str(), (root.path() + "/link.so").c_str()), 0);
    EXPECT_FALSE(isTrustedPath(root.path() + "/link.so"));
    EXPECT_TRUE(isTrustedPath(root.path() + "/missing.so"));
    EXPECT_TRUE(isTrustedPath("/usr/lib")); // root's
    EXPECT_FALSE(isTrustedPath("/tmp"));    // open to everyone
}
