// The media library's module object: the start lines, the one-shot argument
// words, the start that fails without a directory, and the application
// link that answers without a satellite.

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/service/KivMediaModule.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>

namespace {

class KivMediaModuleTest : public ::testing::Test {
protected:
    void SetUp() override { CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", LOG_DEBUG); }
    /// A loopback port on which nothing listens.
    static DWORD closedPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    static std::string moduleLog() { return readFileBytes(kiv::platform::logFolder() + "/KivMedia.log"); }
    TempRoot m_root;
};

} // namespace

TEST_F(KivMediaModuleTest, ANormalRunThatCannotRegisterEndsWithNothingRunning)
{
    // No directory listens on the configured port.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\Config", L"vek.directory.port", closedPort());
    for (const wchar_t* arguments : {L"", L"   "}) {
        std::unique_ptr<KivMediaModule> module(createKivMediaModule());
        ASSERT_TRUE(module);
        EXPECT_EQ(module->getName(), L"KivMedia");
        EXPECT_FALSE(module->initialize(arguments));
        EXPECT_EQ(module->getLogin(), L"");
        EXPECT_EQ(module->getApp(), nullptr);
        module->shutdown(); // a second stop finds nothing to stop
    }
    const std::string log = moduleLog();
    EXPECT_NE(log.find("**** Startup version "), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting with login"), std::string::npos);
    EXPECT_NE(log.find("Vek regitration to 127.0.0.1 failed 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("* * * *    KivMedia startup failed    * * * *"), std::string::npos);
    EXPECT_NE(log.find("KivMedia deleted"), std::string::npos);
    EXPECT_EQ(log.find("S T A R T I N G"), std::string::npos);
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
        {L"\tanna\t\tpw extra", L"anna", L"pw"},
        {L" " + fifty + L" pw", fifty, L"pw"},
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
        EXPECT_EQ(module.getApp(), nullptr);
    }
    const std::string log = moduleLog();
    EXPECT_NE(log.find("- - Starting with login 'anna'"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    // A one-shot run never joins the bus.
    EXPECT_EQ(log.find("Registering to"), std::string::npos);
    EXPECT_EQ(log.find("S T A R T I N G"), std::string::npos);
}

TEST_F(KivMediaModuleTest, AWordOverFiftyCharactersIsRefusedNotCut)
{
    const std::wstring fiftyOne(51, L'l');
    for (const std::wstring& arguments : {L" " + fiftyOne + L" pw", L" anna " + fiftyOne}) {
        KivMediaModule module;
        EXPECT_FALSE(module.initialize(arguments));
        EXPECT_EQ(module.getApp(), nullptr);
    }
    const std::string log = moduleLog();
    EXPECT_NE(log.find("The argument holds a word of more than 50 characters"), std::string::npos) << log;
    // Nothing was started, so no login database was made.
    EXPECT_EQ(log.find("Starting with login"), std::string::npos);
}

TEST_F(KivMediaModuleTest, ACheckRunConfirmsOnlyTheAccountsOwnPasswordAndMakesNothing)
{
    const std::string library = kiv::platform::dataFolder() + "/KivMediaV2";
    auto run = [](const std::wstring& arguments, const std::string& input) {
        KivMediaModule module;
        std::istringstream secret(input);
        module.setSecretInput(secret);
        EXPECT_FALSE(module.initialize(arguments)); // a one-shot run ends at once
        EXPECT_EQ(module.getApp(), nullptr);
        return module.jobDone();
    };
    // Before any library: nothing to confirm, and no library is made.
    EXPECT_FALSE(run(L" anna -checkpassword -", "change me\n"));
    EXPECT_TRUE(readFileBytes(library + "/userMapping").empty());
    ASSERT_TRUE(run(L" anna -password -", "change me\n"));
    const std::string mapping = readFileBytes(library + "/userMapping");
    ASSERT_FALSE(mapping.empty());
    const struct {
        const wchar_t* arguments;
        const char* input;
        bool confirmed;
    } cases[] = {
        {L" anna -checkpassword -", "change me\n", true},
        {L" anna -checkpassword -", "change you\n", false},
        {L" anna -checkpassword -", "change me \n", false},
        {L" anna -checkpassword -", "\n", false},
        {L" Anna -checkpassword -", "change me\n", false},
        {L" bob -checkpassword -", "change me\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.arguments, c.input), c.confirmed) << kiv::platform::wideToUtf8(c.arguments) << " " << c.input;
    // No check made a database for a login the library does not hold.
    EXPECT_EQ(readFileBytes(library + "/userMapping"), mapping);
    EXPECT_EQ(moduleLog().find("change"), std::string::npos);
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
              E_ACCESSDENIED);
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
              E_ACCESSDENIED);
}
