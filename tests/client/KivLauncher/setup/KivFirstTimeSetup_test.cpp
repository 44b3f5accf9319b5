#include "kiv/launcher/KivFirstTimeSetup.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const wchar_t* const kProduct = L"Software\\Dorvane\\Kiv";

TEST(KivFirstTimeSetup, OnlyTheNumberOneIsAFirstTime)
{
    struct Case {
        const char* label;
        std::function<void()> store; // empty: nothing stored
        bool firstTime;
    } const cases[] = {
        {"missing", {}, false},
        {"DWORD 1", [] { CRegistry::getInstance()->setDWORD(kProduct, L"FirstTime", 1); }, true},
        {"DWORD 2", [] { CRegistry::getInstance()->setDWORD(kProduct, L"FirstTime", 2); }, false},
        {"DWORD 0", [] { CRegistry::getInstance()->setDWORD(kProduct, L"FirstTime", 0); }, false},
        {"text 1", [] { CRegistry::getInstance()->setString(kProduct, L"FirstTime", L"1"); }, false},
        {"binary 01", [] {
             kiv::platform::Registry().setValue("Software\\Dorvane\\Kiv", "FirstTime", kiv::platform::kRegBinary,
                                                std::string("\x01", 1));
         }, false},
    };
    for (const Case& c : cases) {
        TempRoot root;
        if (c.store)
            c.store();
        EXPECT_EQ(KivFirstTimeSetup().isFirstTime(), c.firstTime) << c.label;
    }
}

TEST(KivFirstTimeSetup, PostSetupChangesNothingEvenWhereAWindows7RunValueIsStored)
{
    TempRoot root;
    const auto registry = CRegistry::getInstance();
    const wchar_t* const run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    ASSERT_TRUE(registry->setString(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName", L"Windows 7 Ultimate"));
    ASSERT_TRUE(registry->setString(run, L"Kiv", L"KivLauncher /background"));
    EXPECT_TRUE(KivFirstTimeSetup().runPostSetup());
    std::wstring value;
    ASSERT_TRUE(registry->getString(run, L"Kiv", value));
    EXPECT_EQ(value, L"KivLauncher /background");
}

} // namespace
