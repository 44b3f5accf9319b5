// The TV set-up wizard driven through its real widgets on a virtual display:
// for each tuner and country, the pages visited follow the routing table,
// the zip code typed and the provider picked reach the TV-guide module, and
// the set-top-box and source answers reach the settings store.

#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"
#include "kiv/setupwizard/TVSetupWizardProviderSelectionPage.h"
#include "kiv/setupwizard/TVSetupWizardTunerSourceTypePage.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"

#include "BoxCloser.h"
#include "TVWizardBus.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

namespace {

const wchar_t kTVKey[] = L"Software\\Dorvane\\Kiv\\KivTV";

/// A DWORD of the TV settings as text; "unset" when missing.
std::string tvSetting(const wchar_t* name)
{
    DWORD value = 0;
    return CRegistry::getInstance()->getDWORD(kTVKey, name, value) ? std::to_string(value) : "unset";
}

struct Route {
    const char* label;
    bool digital, analog, unitedStates;
    bool setTopBox;
    bool antenna;
    /// The page on which Skip is pressed instead of the page's own answer; 0 for none.
    int skipOn;
    bool channelsOnly;
    std::vector<int> visited;
    /// The wizard's result: 1 accepted (finished or closed by Skip/Restart).
    int result;
    /// "SetTVProviderAndZip" requests, and the last one "|"-joined.
    int saves;
    std::wstring lastSave;
    std::string hasSetTopBox, tunerInput;
};

} // namespace

TEST_F(TVWizardNetns, XvfbEveryTunerAndCountryFollowsTheRoutingTable)
{
    const std::wstring atscSave = L"tv.channel.atsc|10001|P2|cable";
    const std::wstring analogSave = L"tv.channel.analog|10001|P2|cable";
    const Route routes[] = {
        {"digital elsewhere", true, false, false, false, false, 0, false, {1, 3}, 1, 0, L"", "unset", "unset"},
        {"digital in the US", true, false, true, false, false, 0, false, {2, 3}, 1, 1, atscSave, "unset", "unset"},
        {"analog in the US with a box", false, true, true, true, false, 0, false, {5, 6, 7, 9}, 1, 1, analogSave, "1", "unset"},
        // No box: the infra-red clean-up finds no program, and the page moves on.
        {"analog in the US without a box", false, true, true, false, false, 0, false, {5, 6, 9}, 1, 1, analogSave, "0", "unset"},
        {"analog elsewhere with a box", false, true, false, true, false, 0, false, {4, 6, 7, 9}, 1, 0, L"", "1", "unset"},
        {"analog elsewhere, antenna", false, true, false, false, true, 0, false, {4, 6, 8, 9}, 1, 0, L"", "0", "1"},
        {"analog elsewhere, cable", false, true, false, false, false, 0, false, {4, 6, 8, 9}, 1, 0, L"", "0", "0"},
        {"both in the US", true, true, true, false, false, 0, false, {2, 3, 5, 6, 9}, 1, 2, analogSave, "0", "unset"},
        {"both elsewhere", true, true, false, true, false, 0, false, {1, 3, 4, 6, 7, 9}, 1, 0, L"", "1", "unset"},
        {"Skip on 1 goes to the analog tuner", true, true, false, false, true, 1, false, {1, 4, 6, 8, 9}, 1, 0, L"", "0", "1"},
        {"Skip on 2 saves nothing for it", true, true, true, true, false, 2, false, {2, 5, 6, 7, 9}, 1, 1, analogSave, "1", "unset"},
        {"Skip on 2 without analog closes", true, false, true, false, false, 2, false, {2}, 1, 0, L"", "unset", "unset"},
        {"Skip on 4 closes", false, true, false, false, false, 4, false, {4}, 1, 0, L"", "unset", "unset"},
        {"Skip on 5 closes", false, true, true, false, false, 5, false, {5}, 1, 0, L"", "unset", "unset"},
        {"channels only: page 9 alone", false, true, true, false, false, 0, true, {9}, 1, 0, L"", "unset", "unset"},
        {"Restart on the channels page", false, true, false, false, false, 9, true, {9}, 1, 0, L"", "unset", "unset"},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.label);
        const kiv::platform::Registry store;
        store.deleteValue("Software\\Dorvane\\Kiv\\KivTV", "HasSetTopBox");
        store.deleteValue("Software\\Dorvane\\Kiv\\KivTV", "TunerInput");
        // A stored feed would be tested at once on the feed page, on a tuner this test does not have.
        store.deleteValue("Software\\Dorvane\\Kiv\\KivTV", "TuningChannel");
        const int savesBefore = guide.calls(L"SetTVProviderAndZip");
        host.restarts.clear();
        auto wizard = makeWizard(route.digital, route.analog, route.unitedStates, route.channelsOnly);
        std::vector<int> visited{wizard->currentId()};
        QObject::connect(wizard.get(), &QWizard::currentIdChanged, [&](int id) {
            if (id != -1)
                visited.push_back(id);
        });
        // One answer per page until the wizard closes (at most a page per step).
        for (int step = 0; step < 12 && wizard->isVisible(); ++step) {
            const int id = wizard->currentId();
            if (id == route.skipOn) {
                if (route.channelsOnly)
                    press(*wizard, QWizard::CustomButton2);
                else
                    press(*wizard, QWizard::CustomButton1);
                continue;
            }
            if (id == TVSetupWizard::DigitalProvider || id == TVSetupWizard::AnalogProvider) {
                auto* page = static_cast<TVSetupWizardProviderSelectionPage*>(wizard->currentPage());
                EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled()) << "no provider chosen yet";
                QTest::keyClicks(page->zipCodeLineEdit(), "10001");
                QTest::mouseClick(page->getProvidersButton(), Qt::LeftButton);
                settle();
                EXPECT_EQ(lastSent(L"GetProvidersList"), page->mediaType() + L"|10001");
                ASSERT_EQ(page->providersListWidget()->count(), 2);
                pick(page->providersListWidget(), 1);
            } else if (id == TVSetupWizard::HaveSetTopBox) {
                auto* page = static_cast<TVSetupWizardHaveSetTopBoxPage*>(wizard->currentPage());
                choose(route.setTopBox ? page->yesRadioButton() : page->noRadioButton());
            } else if (id == TVSetupWizard::TunerSourceType) {
                auto* page = static_cast<TVSetupWizardTunerSourceTypePage*>(wizard->currentPage());
                choose(route.antenna ? page->antennaRadioButton() : page->cableRadioButton());
            }
            press(*wizard, wizard->nextId() == -1 ? QWizard::FinishButton : QWizard::NextButton);
        }
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_EQ(visited, route.visited);
        EXPECT_EQ(wizard->result(), route.result);
        EXPECT_EQ(guide.calls(L"SetTVProviderAndZip") - savesBefore, route.saves);
        if (route.saves) {
            EXPECT_EQ(lastSent(L"SetTVProviderAndZip"), route.lastSave);
        }
        EXPECT_EQ(tvSetting(L"HasSetTopBox"), route.hasSetTopBox);
        EXPECT_EQ(tvSetting(L"TunerInput"), route.tunerInput);
        if (route.channelsOnly && route.skipOn)
            EXPECT_EQ(host.restarts, (std::vector<std::pair<bool, bool>>{{true, false}}));
        else
            EXPECT_TRUE(host.restarts.empty());
    }
}

TEST_F(TVWizardNetns, XvfbTheProviderPageRefusesBadZipCodesAndNeverDeadEnds)
{
    std::vector<QString> boxes;
    BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { boxes.push_back(box->windowTitle() + ": " + box->text()); });
    auto wizard = makeWizard(false, true, true);
    auto* page = static_cast<TVSetupWizardProviderSelectionPage*>(wizard->currentPage());
    QAbstractButton* next = wizard->button(QWizard::NextButton);
    EXPECT_TRUE(wizard->button(QWizard::CustomButton1)->isVisible()) << "Skip offered";

    // Empty or not digits: the warning, and no request.
    for (const char* zip : {"", "1OOO1", "100 01", "-1"}) {
        boxes.clear();
        page->zipCodeLineEdit()->clear();
        QTest::keyClicks(page->zipCodeLineEdit(), zip);
        QTest::keyClick(page->zipCodeLineEdit(), Qt::Key_Return);
        settle();
        EXPECT_EQ(guide.calls(L"GetProvidersList"), 0) << zip;
        EXPECT_EQ(boxes, std::vector<QString>{"Warning: Please enter a zip Code"}) << zip;
        EXPECT_FALSE(next->isEnabled()) << zip;
        EXPECT_EQ(wizard->currentId(), TVSetupWizard::AnalogProvider);
    }

    // Return lists as "Get List" does; the zip code saved is the one listed.
    page->zipCodeLineEdit()->clear();
    QTest::keyClicks(page->zipCodeLineEdit(), "10001");
    QTest::keyClick(page->zipCodeLineEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(wizard->currentId(), TVSetupWizard::AnalogProvider) << "Return lists, it does not go on";
    ASSERT_EQ(page->providersListWidget()->count(), 2);
    pick(page->providersListWidget(), 0);
    QTest::keyClicks(page->zipCodeLineEdit(), "99");
    press(*wizard, QWizard::NextButton);
    EXPECT_EQ(lastSent(L"SetTVProviderAndZip"), L"tv.channel.analog|10001|P1|broadcast");
    EXPECT_EQ(wizard->currentId(), TVSetupWizard::HaveSetTopBox);

    // A new visit starts empty; with a provider saved, its zip code is listed
    // and the saved provider comes up chosen.
    guide.reply(L"GetTVProviderAndZip", 0,
                [](VARIANT& out) { StubKivMedia::texts(out, {L"tv.channel.analog", L"10001", L"p2", L"cable"}); });
    wizard = makeWizard(false, true, true);
    page = static_cast<TVSetupWizardProviderSelectionPage*>(wizard->currentPage());
    next = wizard->button(QWizard::NextButton);
    EXPECT_EQ(page->zipCodeLineEdit()->text(), QStringLiteral("10001"));
    ASSERT_NE(page->providersListWidget()->currentItem(), nullptr);
    EXPECT_EQ(page->providersListWidget()->currentItem()->text(), QStringLiteral("Metro Cable"));
    EXPECT_TRUE(next->isEnabled());

    // An empty list and a failing module: the user may go on, and nothing is saved.
    const struct {
        const char* label;
        int code;
        bool empty;
        QString box;
    } failures[] = {
        {"no provider", 0, true,
         "Warning: No provider was found for this Zip Code. Please verify the entered Zip Code and select a Provider\nor continue TV "
         "configuration and use Auto Scan functionality from upcoming Channels Listing screen."},
        {"module failing", -1, false,
         "Error: TV Guide unavailable right now. Please try again later from Kiv Control Panel.\n In the meantime, you can continue TV "
         "configuration and use Auto Scan functionality from upcoming Channels Listing screen."},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.label);
        if (failure.empty)
            listProviders({});
        else
            guide.reply(L"GetProvidersList", failure.code);
        boxes.clear();
        const int saves = guide.calls(L"SetTVProviderAndZip");
        QTest::mouseClick(page->getProvidersButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(boxes, std::vector<QString>{failure.box});
        EXPECT_EQ(page->providersListWidget()->count(), 0);
        EXPECT_TRUE(next->isEnabled()) << "never a dead end";
        press(*wizard, QWizard::NextButton);
        EXPECT_EQ(wizard->currentId(), TVSetupWizard::HaveSetTopBox);
        EXPECT_EQ(guide.calls(L"SetTVProviderAndZip"), saves);
        press(*wizard, QWizard::BackButton);
    }
}
