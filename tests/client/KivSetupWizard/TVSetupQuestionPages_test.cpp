// The question pages when the settings store refuses a write: the user stays
// on the page behind "Unable to validate your settings" and may try again.

#include "kiv/setupwizard/LanguageWizard.h"
#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"

#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include "BoxCloser.h"
#include "TVWizardBus.h"

#include <QRadioButton>

#include <filesystem>

namespace {

/// Turns the settings store into a folder, which no write gets into, or back.
void breakStore(const TempRoot& root, bool broken)
{
    const std::string store = root.path() + "/registry.db";
    std::filesystem::remove_all(store);
    if (broken)
        std::filesystem::create_directories(store);
}

} // namespace

TEST(TVSetupQuestionPages, ARefusedWriteKeepsThePageBehindItsError)
{
    TempRoot root;
    TVManager tv(nullptr);
    KivManager kiv(nullptr);
    TunerInfo analog(L"Analog", L"tuner://analog/0", L"device.tv.analog");
    QStringList boxes;
    BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { boxes << box->windowTitle() + ": " + box->text(); });
    const QStringList refused{QStringLiteral("Error: Unable to validate your settings")};

    RecordingHost host;
    TVSetupWizard wizard(&host, nullptr, &tv, &kiv, 0, L"user", nullptr, &analog, false, false);
    wizard.show();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), TVSetupWizard::HaveSetTopBox);
    static_cast<TVSetupWizardHaveSetTopBoxPage*>(wizard.currentPage())->noRadioButton()->setChecked(true);
    for (int page : {TVSetupWizard::HaveSetTopBox, TVSetupWizard::TunerSourceType}) {
        SCOPED_TRACE(page);
        boxes.clear();
        breakStore(root, true);
        wizard.next();
        EXPECT_EQ(wizard.currentId(), page);
        EXPECT_EQ(boxes, refused);
        breakStore(root, false);
        wizard.next();
        EXPECT_EQ(wizard.currentId(), page == TVSetupWizard::HaveSetTopBox ? TVSetupWizard::TunerSourceType
                                                                           : TVSetupWizard::AnalogChannels);
    }
    // Without a bus the channels page cannot read its list, and says so once it shows.
    QTest::qWait(200);
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("Error: Your channels listing is not available"))) << boxes.join("|").toStdString();

    boxes.clear();
    LanguageWizard language;
    language.show();
    breakStore(root, true);
    language.button(QWizard::FinishButton)->click();
    EXPECT_EQ(boxes, refused);
    EXPECT_TRUE(language.isVisible());
    breakStore(root, false);
    language.button(QWizard::FinishButton)->click();
    EXPECT_EQ(language.result(), QDialog::Accepted);
}
