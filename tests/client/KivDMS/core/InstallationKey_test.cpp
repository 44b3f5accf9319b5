// The installation key in a settings store of a temporary data root.
#include "kiv/dms/InstallationKey.h"

#include "kiv/foundation/CRegistry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
const wchar_t kKey[] = L"Software\\Dorvane\\Kiv\\KivDMS";
const wchar_t kName[] = L"InstallationKey";
} // namespace

TEST(InstallationKey, MadeOnceKeptOwnerOnlyAndReplacedWhenDamaged)
{
    TempRoot root;
    // A tag depends on a use and a value. The checks below repeat both, then change one at a time.
    const std::string first = InstallationKey::load().tag("image id", "42");
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(InstallationKey::load().tag("image id", "42"), first) << "the next process derives the same";
    EXPECT_NE(InstallationKey::load().tag("image id", "43"), first);
    EXPECT_NE(InstallationKey::load().tag("profile name", "42"), first) << "one use's value stands for no other";

    std::wstring stored;
    ASSERT_TRUE(readRegistryString(kKey, kName, stored));
    EXPECT_EQ(stored.size(), 64u);
    struct stat info {};
    ASSERT_EQ(::stat((root.path() + "/registry.db").c_str(), &info), 0);
    // The mask 0077 covers the permission bits of group and others: mode 0600 passes, 0640 does
    // not.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the store that keeps the key is the owner's alone";

    // A value that is no key is replaced, not used.
    for (const wchar_t* damaged : {L"", L"zz", L"0123"}) {
        // An empty text, one that is not hexadecimal and one that is too short are each planted in
        // turn. The loaded key is ignored, since the store itself must hold a full 64-character
        // value again.
        ASSERT_TRUE(writeRegistryString(kKey, kName, damaged));
        InstallationKey::load();
        ASSERT_TRUE(readRegistryString(kKey, kName, stored));
        EXPECT_EQ(stored.size(), 64u) << std::wstring(damaged).size();
    }
}

TEST(InstallationKey, AnotherInstallationDerivesOtherValues)
{
    TempRoot one;
    const std::string mine = InstallationKey::load().tag("image id", "42");
    // The second root is made while the first still exists, and the same use and value must now
    // give a different tag.
    TempRoot other;
    EXPECT_NE(InstallationKey::load().tag("image id", "42"), mine);
}
