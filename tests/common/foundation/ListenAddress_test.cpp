#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ListenAddress.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

namespace {
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
}

// Every module finds the directory by this one rule; when it differed, a
// changed bus address stranded the modules that still looked on loopback.
TEST(ListenAddress, EveryModuleFindsTheDirectoryByOneRule)
{
    TempRoot root;
    struct Case {
        const wchar_t* listen;        // "vek.listenAddress" (empty: unset)
        const wchar_t* directory;     // "vekDirectory.host" (empty: unset)
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"", L"", L"127.0.0.1"},
        {L"127.0.0.2", L"", L"127.0.0.2"},
        {L"0.0.0.0", L"", L"127.0.0.1"},           // the wildcard is reached on loopback
        {L"no address", L"", L"127.0.0.1"},        // not an IPv4 address: the bus binds loopback
        {L"127.0.0.2", L"127.0.0.3", L"127.0.0.3"},
        {L"", L"directory.example", L"directory.example"},
    };
    const std::shared_ptr<CRegistry> registry = CRegistry::getInstance();
    for (const Case& c : cases) {
        ASSERT_TRUE(registry->setString(kConfigKey, L"vek.listenAddress", c.listen));
        ASSERT_TRUE(registry->setString(kConfigKey, L"vekDirectory.host", c.directory));
        EXPECT_EQ(kiv::foundation::directoryHost(), c.expected)
            << "listen '" << testing::PrintToString(std::wstring(c.listen)) << "', directory '"
            << testing::PrintToString(std::wstring(c.directory)) << "'";
    }
}
