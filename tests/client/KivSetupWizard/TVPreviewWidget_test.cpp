// The live TV preview widget on real media through the preview library and
// the build's plug-ins: generated MPEG-TS files off screen, and under a
// virtual X display a simulated tuner's channel (set up by
// preview_on_simulated_tuner.sh), clicks, a scan and screenshots.

#include "kiv/setupwizard/TVPreviewWidget.h"

#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/launcher/TVManager.h"

#include "kiv/streamer/PluginRegistry.h"

#include "BoxCloser.h"
#include "ClientBus.h"
#include "CiSkip.h"
#include "LogCapture.h"
#include "PageShot.h"
#include "PreviewTestMedia.h"
#include "TempRoot.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

/// When each picture reached the screen code.
class ShownPictures {
public:
    explicit ShownPictures(TVPreviewWidget& widget)
    {
        // Direct: the time the pipeline thread hands the picture over, not
        // when the GUI thread gets round to it.
        QObject::connect(&widget, &TVPreviewWidget::repaintNow, &widget, [this] {
            std::lock_guard<std::mutex> held(m_lock);
            if (m_recording)
                m_at.push_back(m_clock.nsecsElapsed() / 1000000.0);
        }, Qt::DirectConnection);
        m_clock.start();
    }
    void record(bool on)
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_recording = on;
    }
    std::vector<double> times()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_at;
    }
    /// Runs the GUI thread until no picture came for 3 s, at most limitMs.
    void waitForTheEnd(int limitMs)
    {
        QElapsedTimer waited;
        waited.start();
        std::size_t last = 0;
        QElapsedTimer quiet;
        quiet.start();
        while (waited.elapsed() < limitMs) {
            QTest::qWait(100);
            const std::size_t now = times().size();
            if (now != last) {
                last = now;
                quiet.restart();
            } else if (now > 0 && quiet.elapsed() > 3000) {
                return;
            }
        }
    }

private:
    std::mutex m_lock;
    bool m_recording{false};
    std::vector<double> m_at;
    QElapsedTimer m_clock;
};

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool singleColour(const QImage& image) { return kiv::test::PageShot::singleColour(image); }

class TVPreviewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!previewtest::haveTool("ffmpeg") || !previewtest::haveTool("ffprobe"))
            KIV_SKIP_OR_FAIL("ffmpeg and ffprobe are needed");
        kiv::streamer::setPluginsFolder(KIV_API_TEST_BIN_DIR "/Plugins");
    }
    std::string media(const char* name) const { return m_root.path() + "/" + name; }

    TempRoot m_root;
};

TEST_F(TVPreviewWidgetTest, TenSecondsAreShownPictureByPictureAt25Fps)
{
    const std::string path = media("ten.ts");
    ASSERT_TRUE(previewtest::makeStream(path, 10));
    const long expected = previewtest::countFrames(path);
    ASSERT_GT(expected, 200);

    TVPreviewWidget widget;
    ShownPictures shown(widget);
    shown.record(true);
    ASSERT_TRUE(widget.openAndStartPreviewer(wide(path)));
    shown.waitForTheEnd(30000);
    shown.record(false);
    widget.stopPreviewer();

    const std::vector<double> at = shown.times();
    const long got = static_cast<long>(at.size());
    EXPECT_LE(std::labs(got - expected), std::lround(expected * 0.02)) << got << " pictures, ffprobe " << expected;
    ASSERT_GT(got, 100);
    const double seconds = (at.back() - at.front()) / 1000.0;
    // Never faster than the stream's 25 per second; slower only as far as a
    // busy machine makes it (22.6 per second on one three times over its
    // processors), well above what a second wait per picture would give.
    const double perSecond = (got - 1) / seconds;
    EXPECT_LE(perSecond, 26.0) << got << " pictures in " << seconds << " s";
    EXPECT_GE(perSecond, 20.0) << got << " pictures in " << seconds << " s";
}

// Time stamps that jump a minute ahead: the old pacing slept the whole minute
// on the pipeline thread.
TEST_F(TVPreviewWidgetTest, ATimeStampJumpOfAMinuteNeverHoldsAPictureLongerThanTheCap)
{
    const std::string first = media("first.ts");
    const std::string second = media("second.ts");
    const std::string path = media("jump.ts");
    ASSERT_TRUE(previewtest::makeStream(first, 3));
    ASSERT_TRUE(previewtest::makeStream(second, 3, false, 63));
    ASSERT_TRUE(previewtest::run("cat '" + first + "' '" + second + "' > '" + path + "'"));

    TVPreviewWidget widget;
    ShownPictures shown(widget);
    shown.record(true);
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(widget.openAndStartPreviewer(wide(path)));
    shown.waitForTheEnd(30000);
    shown.record(false);
    widget.stopPreviewer();

    const std::vector<double> at = shown.times();
    ASSERT_GT(at.size(), 120u);
    double longest = 0;
    for (std::size_t i = 1; i < at.size(); ++i)
        longest = std::max(longest, at[i] - at[i - 1]);
    EXPECT_LT(longest, TVPreviewWidget::kMaxPacingSleepMs + 150.0);
    // Both halves shown in about their own time (6 s), not a minute later.
    EXPECT_LT((at.back() - at.front()) / 1000.0, 9.0);
}

// Packets of another size are dropped with the log line and the picture
// stays; a stop turns the widget black.
TEST_F(TVPreviewWidgetTest, AWrongSizedPacketIsDroppedAndAStopTurnsTheWidgetBlack)
{
    LogCapture log;
    TVPreviewWidget widget;
    std::vector<char> picture(TVPreviewWidget::kFrameSize);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i % 251);
    uint64_t size = picture.size(), time = 0, duration = 40000;
    PacketType type = PACKET_VIDEO;
    ASSERT_TRUE(widget.onPacketReceived(picture.data(), size, type, time, duration));
    const QImage before = widget.grab().toImage();
    ASSERT_FALSE(singleColour(before));

    std::vector<char> other(1000, '\x7f');
    uint64_t otherSize = other.size();
    time = 40000;
    EXPECT_FALSE(widget.onPacketReceived(other.data(), otherSize, type, time, duration));
    EXPECT_EQ(widget.grab().toImage(), before);

    widget.stopPreviewer();
    const QImage after = widget.grab().toImage();
    EXPECT_TRUE(singleColour(after));
    EXPECT_EQ(after.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(log.count("Wrong image size, expected 129600, receviced 1000"), 1);
}

// A medium that fails at once: the worker ends before the GUI thread runs
// the open loop, and that end must not be lost (the wizard hung there).
TEST_F(TVPreviewWidgetTest, AMediumThatWillNotOpenReturnsItsErrorAtOnceEveryTime)
{
    TVPreviewWidget widget;
    BoxCloser closer(QMessageBox::Ok, nullptr);
    const std::wstring missing = wide(media("missing.ts"));
    for (int attempt = 0; attempt < 10; ++attempt) {
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(widget.openAndStartPreviewer(missing));
        EXPECT_NE(widget.lastOpenResult(), 0);
        EXPECT_LT(took.elapsed(), 5000) << "attempt " << attempt;
    }
    EXPECT_EQ(closer.closed(), 10);
}

/// The simulated tuner's channel address that the script prepared.
std::string tunerUrl()
{
    const char* url = std::getenv("KIV_PREVIEW_TUNER_URL");
    return url ? url : std::string();
}

class TVPreviewWidgetXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tunerUrl().empty())
            KIV_SKIP_OR_FAIL("no simulated tuner: run through preview_on_simulated_tuner.sh");
        kiv::streamer::setPluginsFolder(KIV_API_TEST_BIN_DIR "/Plugins");
    }
};

// The preview as a page shows it: a title above the picture.
class PreviewPage {
public:
    PreviewPage()
    {
        page.setObjectName("previewPage");
        auto* layout = new QVBoxLayout(&page);
        auto* title = new QLabel(QStringLiteral("Live TV preview"), &page);
        title->setObjectName("previewTitle");
        layout->addWidget(title);
        preview = new TVPreviewWidget(&page);
        preview->setObjectName("preview");
        layout->addWidget(preview);
        page.show();
    }
    QImage picture() const { return preview->grab().toImage(); }

    QWidget page;
    TVPreviewWidget* preview{nullptr};
};

TEST_F(TVPreviewWidgetXvfb, ATunerChannelPlaysChangesPictureAndTakesAClick)
{
    PreviewPage shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.page, 5000));
    ASSERT_TRUE(shown.preview->openAndStartPreviewer(wide(tunerUrl())));
    QTest::qWait(1500);
    const QImage first = shown.picture();
    QTest::mouseClick(shown.preview, Qt::LeftButton, Qt::NoModifier, QPoint(120, 90));
    QTest::qWait(1000);
    const QImage second = shown.picture();
    EXPECT_FALSE(singleColour(first));
    EXPECT_FALSE(singleColour(second));
    EXPECT_NE(first, second) << "the picture did not change in a second of a live channel";

    kiv::test::PageShot shot("TVPreviewWidget");
    EXPECT_TRUE(shot.check(&shown.page, "playing"));
    shown.preview->stopPreviewer();
    EXPECT_TRUE(singleColour(shown.picture()));
}

TEST_F(TVPreviewWidgetXvfb, ATunerThatWillNotOpenGivesTheErrorAndABlackPicture)
{
    PreviewPage shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.page, 5000));
    QString boxText;
    BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { boxText = box->text(); });
    QElapsedTimer took;
    took.start();
    // A channel of a tuner that does not exist.
    EXPECT_FALSE(shown.preview->openAndStartPreviewer(L"device://tv.channel.nosuchtuner/#/1/8/-1/-1/-1"));
    EXPECT_LT(took.elapsed(), 30000);
    EXPECT_EQ(closer.closed(), 1);
    EXPECT_NE(shown.preview->lastOpenResult(), 0);
    EXPECT_TRUE(boxText.contains(QStringLiteral("TV Tuner")) || boxText.contains(QStringLiteral("not currently supported")))
        << boxText.toStdString();

    kiv::test::PageShot shot("TVPreviewWidget");
    EXPECT_TRUE(shot.check(&shown.page, "failed_to_open"));
    const QImage picture = shown.picture();
    EXPECT_TRUE(singleColour(picture));
    EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 0));
}

// The wizard's own road to a scan: while the preview plays the channel, the
// capture input in this process answers the TV manager's scan request, and
// its progress reaches the wizard's satellite.
TEST_F(TVPreviewWidgetXvfb, AScanThroughTheTvManagerReachesTheWizardSatellite)
{
    if (!std::getenv("KIV_IN_NETNS"))
        KIV_SKIP_OR_FAIL("needs its own network namespace for the directory's port");
    DirectoryRun directory;
    ASSERT_TRUE(directory.error().empty()) << directory.error();
    VekServicesManager services;
    SetupWizardVekCtl wizard(&services);
    ASSERT_EQ(wizard.connectToVek(SetupWizardVekCtl::kName), 0);
    QSignalSpy progress(&services, &VekServicesManager::updateScanner);
    {
        PreviewPage shown;
        ASSERT_TRUE(shown.preview->openAndStartPreviewer(wide(tunerUrl())));
        TVManager tv(&wizard);
        tv.startTVScan(wide(tunerUrl()));
        // The channel the preview plays is found and reported by name.
        auto foundOurs = [&] {
            for (const QList<QVariant>& signal : progress)
                if (signal.at(2).value<Channel>().name == L"Kiv One")
                    return true;
            return false;
        };
        QElapsedTimer waited;
        waited.start();
        while (!foundOurs() && waited.elapsed() < 30000)
            progress.wait(500);
        EXPECT_TRUE(foundOurs()) << progress.count() << " progress reports reached the wizard, none named Kiv One";
        tv.stopTVScan(wide(tunerUrl()));
        shown.preview->stopPreviewer();
    }
    wizard.Disconnect();
}

// The tuner the wizard chose has no device definition: the capture input
// answers 2, and the user is asked for feedback (answered No here, so no
// browser starts).
TEST(TVPreviewWidgetXvfbUnsupported, ATunerWithoutADefinitionAsksForFeedback)
{
    const char* url = std::getenv("KIV_PREVIEW_UNSUPPORTED_URL");
    if (!url)
        KIV_SKIP_OR_FAIL("no unsupported tuner: run through preview_on_simulated_tuner.sh");
    const char* plugins = std::getenv("KIV_PREVIEW_PLUGINS");
    kiv::streamer::setPluginsFolder(plugins ? plugins : KIV_API_TEST_BIN_DIR "/Plugins");
    PreviewPage shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.page, 5000));
    QString boxText;
    QMessageBox::StandardButtons buttons;
    BoxCloser closer(QMessageBox::No, [&](QMessageBox* box) {
        boxText = box->text();
        buttons = box->standardButtons();
    });
    EXPECT_FALSE(shown.preview->openAndStartPreviewer(wide(url)));
    EXPECT_EQ(shown.preview->lastOpenResult(), 2);
    EXPECT_EQ(closer.closed(), 1);
    EXPECT_TRUE(boxText.contains(QStringLiteral("not currently supported"))) << boxText.toStdString();
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(singleColour(shown.picture()));
}

} // namespace
