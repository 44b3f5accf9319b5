#pragma once
// The TV set-up wizard's tests on a real bus: the project's directory in this
// process (a private network namespace), a stand-in "KivTVXML" that lists
// providers and keeps what it was sent, the wizard's own satellite for
// TVManager, a host that records what the wizard asks of the set-up run, and
// helpers that press the wizard's buttons and pick a provider as a user does.

#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/TVSetupWizardHost.h"

#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "ClientBus.h"
#include "StubKivMedia.h"
#include "TempRoot.h"
#include "WizardRun.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

/// Records the close questions and restarts; a close is accepted (the question is the controller's).
class RecordingHost : public TVSetupWizardHost {
public:
    void cleanupOnCloseEvent(QCloseEvent* event, QWidget*, bool askConfirmation) override
    {
        ++closes;
        asked = askConfirmation;
        event->accept();
    }
    bool launchTVSetupWizard(bool forceFullConfiguration, bool finishReadsNext) override
    {
        restarts.push_back({forceFullConfiguration, finishReadsNext});
        return true;
    }
    int closes{0};
    bool asked{false};
    std::vector<std::pair<bool, bool>> restarts;
};

/// The elements of an array of texts, joined with "|".
inline std::wstring joined(const VARIANT& list)
{
    std::wstring out;
    const LONG count = VUtil::GetArrayLength(list);
    for (LONG i = 0; i < count; ++i)
        out += (i ? L"|" : L"") + VUtil::GetElementWString(list, i);
    return out;
}

class TVWizardNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_tv_windows_netns_xvfb)";
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(guide.Connect(L"127.0.0.1", L"KivTVXML"), 0);
        ASSERT_EQ(wizardSatellite.Connect(L"127.0.0.1", L"WizardController"), 0);
        listProviders({{L"Antenna Broadcast", L"P1", L"broadcast"}, {L"Metro Cable", L"P2", L"cable"}});
        // The channels pages: the guide is complete and knows no channel.
        guide.reply(L"GetChannelRetrievalStatus", 0, [](VARIANT& out) {
            out.vt = VT_I4;
            out.lVal = 100;
        });
        guide.reply(L"GetChannelListUnfiltered", 0, [](VARIANT& out) {
            HeldVariant none;
            VUtil::CreateVariantArray(none.v, 0);
            VUtil::CreateVariantArray(out, 3);
            VUtil::PutElement_VARIANT(out, 1, none.v);
        });
    }
    void TearDown() override
    {
        wizardSatellite.Disconnect();
        guide.Disconnect();
        m_directory.reset();
    }

    /// "GetProvidersList" answers these rows of [name, identifier, detail].
    void listProviders(std::vector<std::vector<std::wstring>> rows)
    {
        guide.reply(L"GetProvidersList", 0, [rows](VARIANT& out) { StubKivMedia::rows(out, rows); });
    }
    /// The parameters of the last request of service, "|"-joined.
    std::wstring lastSent(const wchar_t* service)
    {
        HeldVariant in;
        guide.lastInput(service, in.v);
        return joined(in.v);
    }
    std::unique_ptr<TVSetupWizard> makeWizard(bool digital, bool analog, bool unitedStates, bool channelsOnly = false)
    {
        auto wizard = std::make_unique<TVSetupWizard>(&host, nullptr, &tv, &kiv, unitedStates ? 1 : 0, L"user@example.com",
                                                      digital ? &digitalTuner : nullptr, analog ? &analogTuner : nullptr,
                                                      channelsOnly, false);
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        settle();
        return wizard;
    }
    /// Lets queued work (a page's first requests) run.
    static void settle() { QTest::qWait(60); }
    static void press(QWizard& wizard, QWizard::WizardButton which) { clickWizardButton(wizard, which); }
    static void choose(QAbstractButton* radio)
    {
        clickIndicator(radio);
        EXPECT_TRUE(radio->isChecked()) << radio->objectName().toStdString();
    }
    /// Clicks row of the list as a user does.
    static void pick(QListWidget* list, int row)
    {
        QListWidgetItem* item = list->item(row);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        settle();
    }

    TempRoot root;
    StubKivMedia guide{{L"GetProvidersList", L"SetTVProviderAndZip", L"GetTVProviderAndZip", L"GetChannelRetrievalStatus",
                        L"GetChannelListUnfiltered", L"SetChannelList"}};
    ClientSatellite wizardSatellite;
    TVManager tv{&wizardSatellite};
    KivManager kiv{&wizardSatellite};
    RecordingHost host;
    TunerInfo digitalTuner{L"Digital TV Stick", L"tuner://atsc/0", L"device.tv.atsc"};
    TunerInfo analogTuner{L"Analog Capture Card", L"tuner://analog/0", L"device.tv.analog"};

private:
    std::unique_ptr<DirectoryRun> m_directory;
};
