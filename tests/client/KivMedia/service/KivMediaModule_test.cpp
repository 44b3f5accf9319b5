// The media library's module object: the start lines, the one-shot argument
// words, and the application link that answers without a satellite.

#include "kiv/service/KivMediaAppLink.h"
#include "kiv/service/KivMediaModule.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

class KivMediaModuleTest : public ::testing::Test {
protected:
    void SetUp() override { CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", LOG_DEBUG); }
    static std::string moduleLog() { return readFileBytes(kiv::platform::logFolder() + "/KivMedia.log"); }
    TempRoot m_root;
};

} // namespace

TEST_F(KivMediaModuleTest, NormalRunStartsWithoutReadingALogin)
{
    {
        std::unique_ptr<KivMediaModule> module(createKivMediaModule());
        ASSERT_TRUE(module);
        EXPECT_EQ(module->getName(), L"KivMedia");
        EXPECT_TRUE(module->initialize(L""));
        EXPECT_EQ(module->getLogin(), L"");
        module->shutdown();
        module->shutdown(); // a second stop finds nothing to stop
    }
    const std::string log = moduleLog();
    EXPECT_NE(log.find("**** Startup version "), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting with login"), std::string::npos);
    EXPECT_NE(log.find("~KivModuleBaseQT KivMedia"), std::string::npos);
}

TEST_F(KivMediaModuleTest, APasswordFromTheInputIsTakenWhole)
{
    std::wstring utf8;
    for (int i = 0; i < 80; ++i)
        utf8 += i % 2 ? L'\u20ac' : L'\u00e9';
    const struct {
        std::string input;
        std::wstring password;
    } cases[] = {
        {"correct horse battery staple\n", L"correct horse battery staple"},
        {kiv::platform::wideToUtf8(utf8) + "\r\n", utf8},
        {std::string(200, 'p') + "\n", std::wstring(200, L'p')},
        {"", L""},
    };
    for (const auto& c : cases) {
        KivMediaModule module;
        std::istringstream input(c.input);
        module.setSecretInput(input);
        EXPECT_FALSE(module.initialize(L" anna -password -"));
        EXPECT_EQ(module.getLogin(), L"anna");
        EXPECT_EQ(module.getSecondWord(), c.password);
    }
    EXPECT_EQ(moduleLog().find("correct horse"), std::string::npos);
}

TEST_F(KivMediaModuleTest, OneShotArgumentsGiveTheLoginAndTheSecondWord)
{
    const std::wstring fifty(50, L'l');
    struct Case {
        std::wstring arguments;
        std::wstring login;
        std::wstring second;
    };
    const Case cases[] = {
        {L" anna s3cret", L"anna", L"s3cret"},
        {L"anna", L"anna", L""},
        {L"   ", L"", L""},
        {L"\tanna\t\tpw extra", L"anna", L"pw"},
        {L" " + fifty + L" pw", fifty, L"pw"},
        {L" " + fifty + L"XY pw", fifty, L"XY"}, // a longer word goes on as the second one
        {L" anna -password s3cret", L"anna", L"s3cret"},
        {L" anna -password", L"anna", L""},
    };
    for (const Case& c : cases) {
        KivMediaModule module;
        std::istringstream unused("never read\n");
        module.setSecretInput(unused);
        EXPECT_FALSE(module.initialize(c.arguments)); // a one-shot run ends at once
        EXPECT_EQ(module.getLogin(), c.login);
        EXPECT_EQ(module.getSecondWord(), c.second);
    }
    const std::string log = moduleLog();
    EXPECT_NE(log.find("- - Starting with login 'anna'"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

namespace {

class RecordingApp : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT&, VARIANT*, VEKFLAGS flags,
                       VARIANT*) override
    {
        lastDestination = destination + L"/" + service;
        lastFlags = flags;
        return 7;
    }
    void invalidateSearchCache(uint32_t mask) override { masks |= mask; }
    std::wstring lastDestination;
    VEKFLAGS lastFlags{VEK_NOFLAGS};
    uint32_t masks{0};
};

} // namespace

TEST(KivMediaAppLink, WithoutAnApplicationRequestsAreDenied)
{
    VARIANT in, out, code;
    VariantInit(&in);
    VariantInit(&out);
    VariantInit(&code);
    setKivMediaApp(nullptr);
    EXPECT_EQ(kivMediaVekRequest(L"KivThumbs", L"getAuthorization", in, &out, VEK_NOFLAGS, &code),
              static_cast<HRESULT>(0x80070005u));
    kivMediaInvalidateSearchCache(0xFF); // dropped, no crash

    RecordingApp app;
    setKivMediaApp(&app);
    EXPECT_EQ(kivMediaVekRequest(L"KivThumbs", L"remove", in, &out, VEK_ASYNCHRONOUS, &code), 7);
    EXPECT_EQ(app.lastDestination, L"KivThumbs/remove");
    EXPECT_EQ(app.lastFlags, VEK_ASYNCHRONOUS);
    kivMediaInvalidateSearchCache(0x5);
    EXPECT_EQ(app.masks, 0x5u);
    setKivMediaApp(nullptr);
    EXPECT_EQ(kivMediaVekRequest(L"KivThumbs", L"remove", in, &out, VEK_NOFLAGS, &code),
              kiv::media::E_ACCESSDENIED);
}
