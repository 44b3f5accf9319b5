// The module without a bus: versions and their reactions, the argument text,
// the performance index, the account check that cannot start its link, and
// the services' answers and refusals called directly on the satellite.
#include "kiv/vekclient/CVekCtl.h"
#include "kiv/vekclient/VekClient.h"
#include "kiv/vekclient/Version.h"
#include "kiv/vekclient/VersionCheck.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

using namespace kiv::vekclient;

namespace {

const wchar_t* kKey = L"Software\\Dorvane\\Kiv\\VekClient";
const wchar_t* kConfig = L"Software\\Dorvane\\Kiv\\Config";

std::wstring stored(const wchar_t* key, const wchar_t* name)
{
    std::wstring value = L"<missing>";
    CRegistry::getInstance()->getString(key, name, value);
    return value;
}

/// A module whose account check cannot start its link thread.
class NoThreadClient : public VekClient {
protected:
    bool startCheckLink(const std::wstring&, const std::wstring&) override { return false; }
};

class VekClientModule : public ::testing::Test {
protected:
    TempRoot m_root;
};

} // namespace

TEST(VekClientVersion, PartsAreParsedAndComparedInOrder)
{
    struct Case {
        const wchar_t* text;
        int16_t major, minor, build;
    };
    const Case cases[] = {
        {L"1.00.0600", 1, 0, 600}, {L"3", 3, 0, 0},           {L"2.2008.919", 2, 2008, 919},
        {L" 4.x5.7b", 4, 0, 7},    {L"1.2.3.4.5", 1, 2, 3},   {L"", 0, 0, 0},
        {L"abc", 0, 0, 0},         {L"5..9", 5, 0, 9},
    };
    for (const Case& c : cases) {
        const Version v = parseVersionString(c.text);
        EXPECT_EQ(c.major, v.major) << c.text;
        EXPECT_EQ(c.minor, v.minor) << c.text;
        EXPECT_EQ(c.build, v.build) << c.text;
    }
    struct Order {
        const wchar_t* a;
        const wchar_t* b;
        bool atLeast;
    };
    const Order orders[] = {
        {L"2.2008.919", L"2.2008.920", false}, {L"2.2008.919", L"2.2008.919", true},
        {L"3", L"2.99.99", true},              {L"1.9.900", L"2.0.0", false},
        {L"2.1.0", L"2.0.999", true},
    };
    for (const Order& o : orders)
        EXPECT_EQ(o.atLeast, isVersionAtLeast(parseVersionString(o.a), parseVersionString(o.b))) << o.a << " " << o.b;
}

TEST_F(VekClientModule, VersionsAreStoredOnlyWhenNewerAndTooOldStopsTheLinks)
{
    const wchar_t* tray = VersionCheck::kTrayKey;
    VersionCheck check(parseVersionString(L"2.2008.919"));
    // Same as the latest: nothing is written.
    EXPECT_TRUE(check.onPong("2.2008.919", "2.0.0"));
    EXPECT_EQ(L"<missing>", stored(tray, L"LatestVersion"));
    EXPECT_EQ(L"<missing>", stored(tray, L"MinimumVersion"));
    // Newer latest, minimum met: stored, the link goes on.
    EXPECT_TRUE(check.onPong("2.2008.920", "2.0.0"));
    EXPECT_EQ(L"2.2008.920", stored(tray, L"LatestVersion"));
    EXPECT_EQ(L"2.0.0", stored(tray, L"MinimumVersion"));
    // Below the minimum: stored and the links must end.
    EXPECT_FALSE(check.onPong("3.1.0", "2.2008.920"));
    EXPECT_EQ(L"3.1.0", stored(tray, L"LatestVersion"));
    EXPECT_EQ(L"2.2008.920", stored(tray, L"MinimumVersion"));
    // Dispatch "outdated" stores only the latest; "too old" both.
    check.onDispatch("4.0.0", "");
    EXPECT_EQ(L"4.0.0", stored(tray, L"LatestVersion"));
    EXPECT_EQ(L"2.2008.920", stored(tray, L"MinimumVersion"));
    check.onDispatch("4.0.1", "3.0.0");
    EXPECT_EQ(L"4.0.1", stored(tray, L"LatestVersion"));
    EXPECT_EQ(L"3.0.0", stored(tray, L"MinimumVersion"));
    // Without a satellite no notice went out.
    EXPECT_FALSE(VersionCheck::noticeSent());
}

TEST_F(VekClientModule, ArgumentsGiveTheCheckedAccountOrAreRefused)
{
    struct Case {
        const wchar_t* arguments;
        bool accepted;
        bool checkMode;
        const wchar_t* login;
        const wchar_t* password;
    };
    const Case cases[] = {
        {L"", true, false, L"", L""},
        {L" --checkpassword -login a -password b", true, true, L"a", L"b"},
        {L" --checkpassword -password b -login a", true, true, L"a", L"b"},
        {L" --checkpassword -login anna maria -password p w d", true, true, L"anna maria", L"p w d"},
        {L" --checkpassword -login", false, false, L"", L""},
        {L" --checkpassword -login a", false, false, L"", L""},
        {L" --checkpassword -login -password", true, true, L"", L""},
    };
    VekClient client;
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, client.parseArguments(c.arguments)) << c.arguments;
        EXPECT_EQ(c.checkMode, client.passwordCheckMode()) << c.arguments;
        EXPECT_EQ(c.login, client.checkLogin()) << c.arguments;
        EXPECT_EQ(c.password, client.checkPassword()) << c.arguments;
    }
    // "-": the password is the first line of the input, whole.
    std::istringstream input("correct horse s\xC3\xA9t\r\nnext\n");
    client.setSecretInput(&input);
    ASSERT_TRUE(client.parseArguments(L" --checkpassword -login anna -password -"));
    EXPECT_EQ(L"anna", client.checkLogin());
    EXPECT_EQ(L"correct horse s\u00e9t", client.checkPassword());

    // Any other text: the refusal line, without the text (it can hold a password).
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client.parseArguments(L" -login a -password hunter2"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("not checking password\n", printed);
    EXPECT_FALSE(client.passwordCheckMode());
}

TEST_F(VekClientModule, MissingPasswordIsLoggedAndStartRefuses)
{
    VekClient client;
    LogCapture log;
    EXPECT_FALSE(client.start(L" --checkpassword -login a"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client.start(L"hello"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, client.link()) << "a refused start begins no link";
    EXPECT_EQ(1, log.count("Login or Password empty!"));
}

TEST_F(VekClientModule, PerformanceIndexIsKeptOrRecomputedAndWrittenBack)
{
    struct Case {
        const wchar_t* value; ///< null: missing
        bool kept;
    };
    const Case cases[] = {{L"7.250000", true}, {L"0", false}, {L"-3", false}, {L"fast", false}, {nullptr, false}};
    VekClient client;
    for (const Case& c : cases) {
        auto registry = CRegistry::getInstance();
        registry->setString(kConfig, L"kiv.streaming.performanceIndex", c.value ? c.value : L"");
        client.loadPerformanceIndex();
        const std::wstring after = stored(kConfig, L"kiv.streaming.performanceIndex");
        if (c.kept) {
            EXPECT_DOUBLE_EQ(7.25, client.performanceIndex());
            EXPECT_EQ(c.value, after);
        } else {
            EXPECT_GT(client.performanceIndex(), 0.0) << (c.value ? c.value : L"missing");
            wchar_t expected[64];
            std::swprintf(expected, 64, L"%f", client.performanceIndex());
            EXPECT_EQ(expected, after);
        }
    }
}

TEST_F(VekClientModule, AccountCheckWithoutLinkThreadAnswersNoVerdictAtOnce)
{
    NoThreadClient client;
    std::istringstream input("pw\n");
    client.setSecretInput(&input);
    auto started = std::async(std::launch::async,
                              [&] { return client.start(L" --checkpassword -login anna -password -"); });
    ASSERT_EQ(std::future_status::ready, started.wait_for(std::chrono::seconds(5))) << "start waits for ever";
    EXPECT_TRUE(started.get());
    DWORD verdict = 99;
    ASSERT_TRUE(CRegistry::getInstance()->getDWORD(kKey, L"ValidLogin", verdict));
    EXPECT_EQ(2u, verdict);
    // The plain password is gone: only its digest is kept.
    EXPECT_EQ(40u, client.checkPassword().size());
    client.stop();
}

TEST_F(VekClientModule, ServicesRefuseMistypedParametersAndStoreNothing)
{
    VekClient client;
    CVekCtl satellite(client);
    struct Case {
        const char* name;
        int (CVekCtl::*service)(const wchar_t*, const VARIANT&, VARIANT*);
        std::vector<VARTYPE> elements; ///< VT_BSTR, VT_I4 or VT_R8 elements
        const wchar_t* message;
    };
    const Case cases[] = {
        {"SetUploadSpeed BSTR", &CVekCtl::SetUploadSpeed, {VT_BSTR}, L"SetUploadSpeed: checkType failed, got 8, expected 3"},
        {"SetUploadSpeed none", &CVekCtl::SetUploadSpeed, {}, L"SetUploadSpeed: checkArrayType failed, got length 0, expect 1+"},
        {"SetPerformanceIndex I4", &CVekCtl::SetPerformanceIndex, {VT_I4},
         L"SetPerformanceIndex: checkType failed, got 3, expected 5"},
        {"AddUserAccount one", &CVekCtl::AddUserAccount, {VT_BSTR},
         L"AddUserAccount: checkArrayType failed, got length 1, expect 2+"},
        {"ChangePassword two", &CVekCtl::ChangePassword, {VT_BSTR, VT_BSTR},
         L"ChangePassword: checkArrayType failed, got length 2, expect 3+"},
    };
    for (const Case& c : cases) {
        HeldVariant in;
        VUtil::CreateVariantArray(in.v, static_cast<LONG>(c.elements.size()));
        for (std::size_t i = 0; i < c.elements.size(); ++i) {
            if (c.elements[i] == VT_BSTR)
                VUtil::PutElement_wstring(in.v, static_cast<LONG>(i), L"12");
            else
                VUtil::PutElement_long(in.v, static_cast<LONG>(i), 12);
        }
        HeldVariant out;
        try {
            (satellite.*c.service)(L"test", in.v, &out.v);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const VekInvalidParameterException& error) {
            EXPECT_EQ(std::wstring(c.message), error.getMessage()) << c.name;
        }
    }
    DWORD speed = 0;
    EXPECT_FALSE(CRegistry::getInstance()->getDWORD(kKey, L"Speed", speed));
    EXPECT_EQ(L"<missing>", stored(kConfig, L"kiv.streaming.performanceIndex"));
}

TEST_F(VekClientModule, PerformanceIndexAndUploadSpeedServicesAnswer)
{
    VekClient client;
    CVekCtl satellite(client);
    struct ClassCase {
        double index;
        long expected;
    };
    for (const ClassCase& c : {ClassCase{4.99, 0}, {5, 1}, {8.9, 1}, {9, 2}, {11.99, 2}, {12, 3}}) {
        HeldVariant in;
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_double(in.v, 0, c.index);
        EXPECT_EQ(0, satellite.SetPerformanceIndex(L"test", in.v, nullptr));
        HeldVariant out;
        EXPECT_EQ(0, satellite.GetPerformanceIndex(L"test", HeldVariant().v, &out.v));
        ASSERT_EQ(2, VUtil::GetArrayLength(out.v));
        EXPECT_DOUBLE_EQ(c.index, VUtil::GetElement_double(out.v, 0));
        EXPECT_EQ(c.expected, VUtil::GetElement_long(out.v, 1)) << c.index;
    }
    EXPECT_EQ(L"12.000000", stored(kConfig, L"kiv.streaming.performanceIndex"));
    {
        // "%f" of a huge index is over 300 characters: stored whole.
        HeldVariant in;
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_double(in.v, 0, 1e300);
        EXPECT_EQ(0, satellite.SetPerformanceIndex(L"test", in.v, nullptr));
        const std::wstring text = stored(kConfig, L"kiv.streaming.performanceIndex");
        EXPECT_EQ(308u, text.size());
        EXPECT_EQ(0u, text.rfind(L"1000000", 0));
        EXPECT_EQ(L".000000", text.substr(text.size() - 7));
    }

    // The user's speed, 0 when missing or negative.
    auto speedAnswer = [&] {
        HeldVariant out;
        EXPECT_EQ(0, satellite.GetUploadSpeed(L"test", HeldVariant().v, &out.v));
        return VUtil::GetElement_long(out.v, 0);
    };
    EXPECT_EQ(0, speedAnswer());
    CRegistry::getInstance()->setDWORD(kKey, L"Speed", 0xFFFFFFFF);
    EXPECT_EQ(0, speedAnswer());
    HeldVariant in;
    VUtil::CreateVariantArray(in.v, 1);
    VUtil::PutElement_long(in.v, 0, 640);
    EXPECT_EQ(0, satellite.SetUploadSpeed(L"test", in.v, nullptr));
    EXPECT_EQ(640, speedAnswer());
    LogCapture log;
    EXPECT_EQ(0, satellite.GetAvgSpeed(L"test", in.v, nullptr));
    EXPECT_EQ(1, log.count("GetAvgSpeed NOT IMPLEMENTED"));
}
