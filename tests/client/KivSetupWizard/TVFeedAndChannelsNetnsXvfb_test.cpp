// The set-top-box feed page and the analog tuner's channels page driven
// through the TV set-up wizard on a virtual X display, on a real bus in a
// private network namespace: the real capture plug-in with its simulated
// analog tuner (loaded by the preview library as the program loads it), the
// real TV-guide module "KivTVXML" over a fixture lineup, the wizard's own
// satellite. Feed buttons, a double-click preview, the automatic scan, one
// channel unchecked and Next; then what reached the plug-in, the module and
// the settings store.

#include "kiv/setupwizard/ChannelsScanScreen.h"
#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/TVPreviewWidget.h"
#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/TVSetupWizardChannelsListingPage.h"
#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"
#include "kiv/setupwizard/TVSetupWizardSetTopBoxFeedPage.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/streamer/PluginRegistry.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "ClientBus.h"
#include "PageShot.h"
#include "TVWizardBus.h"
#include "TempRoot.h"
#include "TunerBench.h"
#include "WizardRun.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kiv::test::PageShot;

const wchar_t kTVKey[] = L"Software\\Dorvane\\Kiv\\KivTV";

/// KivTVXML.so started in this process through its entry points, as the
/// module host starts it.
class GuideModule {
public:
    ~GuideModule()
    {
        if (m_started)
            m_close(0);
        if (m_module)
            ::dlclose(m_module);
    }
    /// Empty when the module runs, else why not.
    std::string start()
    {
        m_module = ::dlopen(KIV_API_TEST_BIN_DIR "/KivTVXML.so", RTLD_NOW | RTLD_LOCAL);
        if (!m_module)
            return ::dlerror();
        auto initialize = reinterpret_cast<int (*)(const char*)>(::dlsym(m_module, "Initialize"));
        m_close = reinterpret_cast<int (*)(int)>(::dlsym(m_module, "Close"));
        if (!initialize || !m_close)
            return "no Initialize or Close";
        m_started = initialize("") == 0;
        return m_started ? std::string() : "Initialize failed";
    }

private:
    void* m_module{nullptr};
    int (*m_close)(int){nullptr};
    bool m_started{false};
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The lines of a log that tell about the scan.
std::string scanLines(const std::string& log)
{
    std::string out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        for (const char* word : {"can", "openDevice", "EndOfStream", "VEKRequest", "rror"})
            if (line.find(word) != std::string::npos) {
                out += line + "\n";
                break;
            }
        start = end + 1;
    }
    return out.substr(0, 8000);
}

class TVFeedAndChannelsNetnsXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace on a virtual display (ctest "
                            "kivsetupwizard_feed_channels_netns_xvfb)";
        std::string why;
        factory = tunerbench::pluginFactory(why);
        ASSERT_NE(factory, nullptr) << why;
        // Long enough that the previews never reach the end of a channel.
        const std::string channel = capturetest::channelFile(capturetest::Container::ProgramStream, 10);
        if (channel.empty())
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel files");
        auto registry = CRegistry::getInstance();
        registry->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
        const std::string install = root.path() + "/install";
        tunerbench::plugInAnalogTuner(tunerbench::installAnalogTuner(install, channel));

        // The TV-guide module: the null grabber over the analog fixture lineup.
        fs::create_directories(install + "/bin");
        fs::create_symlink(KIV_API_TEST_BIN_DIR "/NullGuideFetcher.so", install + "/bin/NullGuideFetcher.so");
        const std::string lineup = kiv::platform::dataFolder() + "/KivTV/Data/Analog";
        fs::create_directories(lineup);
        for (const char* name : {"channellisting.xml", "config.txt"})
            fs::copy_file(std::string(KIV_TVXML_LINEUPS "/Analog/") + name, lineup + "/" + name);
        registry->setString(kTVKey, L"ProviderLocation", L"10001");
        registry->setString(kTVKey, L"TitanAnalogProvider", L"L7");
        registry->setString(kTVKey, L"ProviderType", L"broadcast");
        kiv::streamer::setPluginsFolder(KIV_API_TEST_BIN_DIR "/Plugins");

        directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(directory->error().empty()) << directory->error();
        ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        streamer.factory = factory;
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        const std::string guideError = guide.start();
        ASSERT_TRUE(guideError.empty()) << guideError;
        ASSERT_EQ(wizardSatellite.connectToVek(SetupWizardVekCtl::kName), 0);
        tv.detectTuners();
        tuner = tv.getAnalogTuner(login);
        ASSERT_NE(tuner, nullptr) << "the detection added the analog tuner";
    }
    void TearDown() override
    {
        wizardSatellite.Disconnect();
        streamer.Disconnect();
        library.Disconnect();
    }

    TempRoot root;
    const std::wstring login = L"anna";
    tunerbench::Factory factory{nullptr};
    std::unique_ptr<DirectoryRun> directory;
    tunerbench::TunerLibrary library;
    tunerbench::TunerStreamer streamer;
    GuideModule guide;
    VekServicesManager services;
    SetupWizardVekCtl wizardSatellite{&services};
    TVManager tv{&wizardSatellite};
    KivManager kiv{&wizardSatellite};
    RecordingHost host;
    std::unique_ptr<TunerInfo> tuner;
};

} // namespace

TEST_F(TVFeedAndChannelsNetnsXvfb, FeedButtonsThenChannelsPreviewScanUncheckAndSave)
{
    PageShot shots(QStringLiteral("TVFeedAndChannels"));
    BoxLog boxes;
    TVSetupWizard wizard(&host, &services, &tv, &kiv, 0, login, nullptr, tuner.get(), false, false);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    ASSERT_EQ(wizard.currentId(), TVSetupWizard::AnalogTunerDetected);
    clickWizardButton(wizard, QWizard::NextButton);
    ASSERT_EQ(wizard.currentId(), TVSetupWizard::HaveSetTopBox);
    clickIndicator(static_cast<TVSetupWizardHaveSetTopBoxPage*>(wizard.currentPage())->yesRadioButton());
    clickWizardButton(wizard, QWizard::NextButton);

    // --- the feed page: nothing stored, nothing chosen, no test yet ---------
    ASSERT_EQ(wizard.currentId(), TVSetupWizard::SetTopBoxFeed);
    auto* feed = static_cast<TVSetupWizardSetTopBoxFeedPage*>(wizard.currentPage());
    for (QRadioButton* button : {feed->channel2RadioButton(), feed->channel3RadioButton(), feed->channel4RadioButton(),
                                 feed->compositeRadioButton(), feed->sVideoRadioButton()})
        EXPECT_FALSE(button->isChecked()) << button->objectName().toStdString();
    EXPECT_TRUE(shots.check(&wizard, QStringLiteral("feed-before")));
    clickIndicator(feed->channel3RadioButton());
    ASSERT_TRUE(waitUntil([&] { return feed->isComplete(); }, 30000)) << "the feed test ends";
    EXPECT_EQ(feed->feedValue(), 3);
    // The preview opened on the S-Video input, where nothing is plugged in;
    // channel 3 then comes through the tuner input of the running card, and
    // its picture shows and moves for as long as it is watched.
    TVPreviewWidget* preview = feed->tvPreviewWidget();
    auto picture = [&] { return preview->grab().toImage(); };
    ASSERT_TRUE(waitUntil([&] { return !PageShot::singleColour(picture()); }, 10000))
        << "the preview of channel 3 stays black; the plug-in's log:\n"
        << scanLines(fileText(kiv::platform::logFolder() + "/TunerCapture.log"));
    QImage last = picture();
    for (int watched = 0; watched < 6; ++watched) {
        QTest::qWait(500);
        const QImage now = picture();
        EXPECT_FALSE(PageShot::singleColour(now)) << "black after " << (watched + 1) * 500 << " ms";
        EXPECT_NE(now, last) << "the picture stood still at " << (watched + 1) * 500 << " ms";
        last = now;
    }
    EXPECT_TRUE(shots.check(&wizard, QStringLiteral("feed-channel3")));
    EXPECT_TRUE(feed->compositeRadioButton()->isEnabled()) << "unlocked after the test";
    clickIndicator(feed->compositeRadioButton());
    ASSERT_TRUE(waitUntil([&] { return feed->isComplete(); }, 30000));
    EXPECT_EQ(feed->feedValue(), 1);
    QTest::qWait(1500);
    EXPECT_TRUE(shots.check(&wizard, QStringLiteral("feed-after")));
    // --- the channels page: the lineup's channels, then the scan by itself,
    // which runs modally within Next's click ------------------------------
    auto* channels = static_cast<TVSetupWizardChannelsListingPage*>(wizard.page(TVSetupWizard::AnalogChannels));
    QTableWidget* table = channels->channelsTableWidget();
    ChannelsScanScreen* scan = wizard.scanScreen();
    ASSERT_NE(scan, nullptr);
    QStringList listed;
    std::vector<bool> listedChecked;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!scan->isVisible())
            return;
        watch.stop();
        for (int row = 0; row < table->rowCount(); ++row) {
            listed << table->item(row, 1)->text();
            listedChecked.push_back(channels->isRowChecked(row));
        }
        EXPECT_TRUE(shots.check(channels, QStringLiteral("channels-listed")));
    });
    watch.start();
    // Next: the choice is stored, and the absent infra-red program counts as "skip".
    clickWizardButton(wizard, QWizard::NextButton);
    ASSERT_EQ(wizard.currentId(), TVSetupWizard::AnalogChannels);
    ASSERT_TRUE(waitUntil([&] { return !scan->isVisible() && channels->rowChannel(0)->signalQuality != -1; }, 60000))
        << "the scan ends and its channels are matched; the plug-in's log:\n"
        << scanLines(fileText(kiv::platform::logFolder() + "/TunerCapture.log"));
    watch.stop();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();
    // Outside the United States the scan window opened on the lineup's channels.
    EXPECT_EQ(listed, (QStringList{"4 A&B", "6 KXYZ"}));
    EXPECT_EQ(listedChecked, (std::vector<bool>{true, false})) << "never measured: as the lineup chose them";
    QTest::qWait(200);

    // The tuner now takes the set-top box's composite feed, where the scan
    // receives nothing: matched by path, both listed channels measured 0 and
    // unchecked, nothing added. With a set-top box Auto Scan is not offered again.
    ASSERT_EQ(table->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(channels->rowChannel(row)->signalQuality, 0) << row;
        EXPECT_FALSE(channels->isRowChecked(row)) << row;
    }
    EXPECT_FALSE(channels->testChannelsButton()->isEnabled());
    EXPECT_EQ(channels->testChannelsButton()->toolTip(),
              QStringLiteral("Since you have a Set Top Box, a Channel Scan is not needed"));

    // A double-click previews the channel.
    const QPoint onName = table->visualItemRect(table->item(0, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onName);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onName);
    ASSERT_TRUE(waitUntil([&] { return channels->previewLabel()->text() == QStringLiteral("4 A&B"); }, 30000))
        << "open result " << channels->tvPreviewWidget()->lastOpenResult() << ", boxes "
        << boxes.texts.join(" / ").toStdString() << "; the plug-in's log:\n"
        << scanLines(fileText(kiv::platform::logFolder() + "/TunerCapture.log")).substr(0, 3000);
    EXPECT_EQ(channels->tvPreviewWidget()->lastOpenResult(), 0);
    EXPECT_TRUE(channels->isComplete());
    QTest::qWait(1500);
    EXPECT_TRUE(shots.check(&wizard, QStringLiteral("channels-filled")));

    // Every channel checked, one unchecked again, then Next (Finish: the last page).
    clickIndicator(channels->selectAllCheckBox());
    EXPECT_FALSE(channels->selectAllCheckBox()->isChecked());
    clickIndicator(channels->selectAllCheckBox());
    EXPECT_TRUE(channels->isRowChecked(0) && channels->isRowChecked(1));
    clickIndicator(qobject_cast<QCheckBox*>(table->cellWidget(1, 0)));
    EXPECT_FALSE(channels->isRowChecked(1));
    clickWizardButton(wizard, QWizard::FinishButton);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();

    // What reached the capture plug-in, in order.
    const std::string pluginLog = fileText(kiv::platform::logFolder() + "/TunerCapture.log");
    const std::string path(tuner->path.begin(), tuner->path.end());
    const auto channel3 = pluginLog.find("SetTunerInputSource " + path + " input type 2 channel 3");
    const auto composite = pluginLog.find("SetTunerInputSource " + path + " input type 1 channel -1");
    ASSERT_NE(channel3, std::string::npos) << pluginLog.substr(0, 3000);
    ASSERT_NE(composite, std::string::npos);
    EXPECT_LT(channel3, composite);

    // What the TV-guide module keeps: the checked channels are the chosen ones.
    std::vector<std::wstring> chosen;
    for (const TVChannel& channel : tv.getChannelList(login, L"tv.channel.analog"))
        if (channel.enabled)
            chosen.push_back(channel.name + L"=" + channel.path);
    EXPECT_EQ(chosen, (std::vector<std::wstring>{L"4 A&B=device://tv.channel.analog/#/4"}));

    // The settings store.
    DWORD tuning = 0;
    EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kTVKey, L"TuningChannel", tuning));
    EXPECT_EQ(tuning, 1u);
    std::wstring configured;
    EXPECT_TRUE(CRegistry::getInstance()->getString(kTVKey, L"AnalogTunerConfigured", configured));
    EXPECT_EQ(configured, L"true");
}
