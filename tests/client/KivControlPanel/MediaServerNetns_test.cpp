// The media server page on a virtual display, against a stand-in local media
// server on a real bus: the switch, the two speed controls and what reaches
// the media server and the settings.
#include "BoxCloser.h"
#include "BusFixture.h"
#include "PageShot.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KMediaServer.h"
#include "kiv/vek/VUtil.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

namespace {

class MediaServerNetns : public BusNetns {
protected:
    /// Starts the page's controller; with dms, the stand-in media server answers on.
    void open(bool withDms, bool on)
    {
        if (withDms) {
            ASSERT_EQ(dms.Connect(L"127.0.0.1", L"KivDMS"), 0);
            // The answer is an array with one boolean, captured by value. It stays the same
            // whatever the page sends later, so tests look at the sent request to learn the new
            // state.
            dms.reply(L"GetUPnPAVMediaServer", 0, [on](VARIANT& out) {
                VUtil::CreateVariantArray(out, 1);
                VUtil::PutElement_bool(out, 0, on);
            });
        }
        controller = std::make_unique<ControlPanelController>();
        ASSERT_TRUE(controller->waitForConnection());
        page.setController(controller.get());
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        page.updateController();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of open: the page is hidden before the controller it
        // points to goes, and the bus of the base class is closed last, when nothing here uses it.
        page.hide();
        controller.reset();
        dms.Disconnect();
        BusNetns::TearDown();
    }
    /// Clicks a check box on its box, where a user does.
    static void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2)); }
    template <typename T> T* child(const char* name) { return page.findChild<T*>(QLatin1String(name)); }
    static QString storedSpeed()
    {
        // A separate process reads the value, so this sees what was really stored and not what the
        // page holds in memory. With nothing stored the result is an empty string.
        QProcess kivreg;
        kivreg.start(QStringLiteral(KIV_CONTROL_PANEL_TEST_BIN_DIR "/kivreg"),
                     {"get", "Software\\Dorvane\\Kiv\\Config", "kiv.streaming.localnetworkspeed"});
        kivreg.waitForFinished(10000);
        return QString::fromUtf8(kivreg.readAllStandardOutput()).trimmed();
    }
    bool sentSwitch()
    {
        HeldVariant sent, flag;
        dms.lastInput(L"SetUPnPAVMediaServer", sent.v);
        VUtil::GetElement_VARIANT(sent.v, 0, flag.v);
        // VARIANT_TRUE is -1, not 1, so the flag is compared with the constant. A value of another
        // type also gives false, which is why the caller checks the number of calls as well.
        return flag.v.vt == VT_BOOL && flag.v.boolVal == VARIANT_TRUE;
    }
    /// Drags the slider's handle by dx pixels with the mouse.
    void drag(QSlider* slider, int dx)
    {
        // The slider's own initStyleOption is protected, so the option is filled by hand. The
        // style needs the range and the position to work out where the handle is.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        const QPoint start =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
        // A move changes no button, hence NoButton, while the left one is listed as held down.
        // sendEvent delivers it at once, so the handle has moved before the release.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0));
    }

    StubKivMedia dms{{L"GetUPnPAVMediaServer", L"SetUPnPAVMediaServer"}};
    std::unique_ptr<ControlPanelController> controller;
    KMediaServer page;
};

TEST_F(MediaServerNetns, SwitchAndSpeedReachTheMediaServerAndTheSettingsXvfb)
{
    open(true, true);
    auto* box = child<QCheckBox>("checkBox_mediaServer");
    auto* advanced = child<QPushButton>("button_advanced");
    auto* slider = child<QSlider>("slider_speed");
    auto* text = child<QLineEdit>("text_speed");
    auto* speed = child<QGroupBox>("group_speed");
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(advanced->isVisible());
    EXPECT_FALSE(speed->isVisible());
    EXPECT_FALSE(child<QGroupBox>("group_defaulUser")->isVisible());
    // No speed stored yet, so none caps a stream: the slider at its best end,
    // no number; leaving untouched sends and stores nothing.
    EXPECT_EQ(slider->value(), 6000);
    EXPECT_EQ(text->text(), QString());
    // Leaving is what sends a changed switch, so an untouched page must stay silent here. The
    // updateController call below then loads the page again, as on a new visit.
    page.leavePage();
    EXPECT_EQ(dms.calls(L"SetUPnPAVMediaServer"), 0);
    EXPECT_EQ(storedSpeed(), QString());
    page.updateController();

    kiv::test::PageShot shots(QStringLiteral("MediaServer"));
    EXPECT_TRUE(shots.check(&page, QStringLiteral("on-simple")));
    QTest::mouseClick(advanced, Qt::LeftButton);
    EXPECT_TRUE(speed->isVisible());
    EXPECT_EQ(advanced->text(), QStringLiteral("Simple"));
    EXPECT_TRUE(shots.check(&page, QStringLiteral("on-advanced")));

    // Typed values are held within the range; the field follows the slider.
    const struct {
        const char* typed;
        int slider;
        // The field is rewritten only when the value is cut down: 99999 becomes 6000 in both
        // controls. "120" and "abc" leave the slider at its minimum of 500 and stay in the field
        // as typed.
        const char* field;
    } typedCases[] = {{"99999", 6000, "6000"}, {"2500", 2500, "2500"}, {"abc", 500, "abc"}, {"120", 500, "120"}};
    for (const auto& c : typedCases) {
        // Home puts the slider at 500, so no case can pass on a value left by the one before.
        QTest::keyClick(slider, Qt::Key_Home);
        text->clear();
        QTest::keyClicks(text, QLatin1String(c.typed));
        EXPECT_EQ(slider->value(), c.slider) << c.typed;
        EXPECT_EQ(text->text(), QLatin1String(c.field)) << c.typed;
    }

    // Releasing the slider stores its value at once.
    drag(slider, 60);
    // The last case left the slider at 500. How far 60 pixels carry it depends on the style and
    // the width, so the value is read back and only has to be larger.
    const int dragged = slider->value();
    EXPECT_GT(dragged, 500);
    EXPECT_EQ(text->text(), QString::number(dragged));
    // The value is in the settings already, before leavePage has been called.
    EXPECT_EQ(storedSpeed(), QString::number(dragged));

    // Switching off hides the advanced view; on again brings it back.
    clickBox(box);
    EXPECT_FALSE(advanced->isVisible());
    EXPECT_FALSE(speed->isVisible());
    EXPECT_TRUE(shots.check(&page, QStringLiteral("off")));
    clickBox(box);
    // The advanced view returns without another click on its button, so the page keeps that choice
    // while the switch is off.
    EXPECT_TRUE(speed->isVisible());
    // The page opened with the switch on, and the clicks go off, on, off. This last one leaves a
    // real change to send.
    clickBox(box);

    page.leavePage();
    // Three clicks give one request, sent on leaving and carrying the final state only.
    EXPECT_EQ(dms.calls(L"SetUPnPAVMediaServer"), 1);
    EXPECT_FALSE(sentSwitch());
    EXPECT_EQ(storedSpeed(), QString::number(dragged));
}

TEST_F(MediaServerNetns, WithoutTheMediaServerTheSwitchShowsTheFailureAndNothingIsStoredXvfb)
{
    open(false, false);
    auto* box = child<QCheckBox>("checkBox_mediaServer");
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(child<QPushButton>("button_advanced")->isVisible());
    const QString before = storedSpeed();
    clickBox(box);
    QTest::mouseClick(child<QPushButton>("button_advanced"), Qt::LeftButton);
    // Typed text, unlike a released slider, is not stored at once, so 3000 is still pending when
    // the page is left.
    QTest::keyClicks(child<QLineEdit>("text_speed"), QStringLiteral("3000"));
    QString shown;
    {
        // The closer must exist before leavePage, which shows the message box, and it lasts only
        // for this scope. The text is copied out because the box is gone afterwards.
        BoxCloser ok(QMessageBox::Ok, [&](QMessageBox* message) {
            shown = message->text();
            EXPECT_EQ(message->textFormat(), Qt::PlainText);
        });
        page.leavePage();
    }
    EXPECT_TRUE(shown.startsWith(QStringLiteral("The media server could not be switched"))) << shown.toStdString();
    // The pending 3000 is dropped when the switch fails, so the settings hold what they held
    // before.
    EXPECT_EQ(storedSpeed(), before);
}

} // namespace
