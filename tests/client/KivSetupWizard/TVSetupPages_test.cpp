// The TV pages off screen, without a bus: the country table and list, the
// stored country chosen or not, Skip, a failed tuner detection, the channel
// number texts, and the scan screen's own rules (progress, a preview or a
// scan that does not start, a close while starting).

#include "kiv/setupwizard/ChannelsScanScreen.h"
#include "kiv/setupwizard/CountrySelectionPage.h"
#include "kiv/setupwizard/CountryTable.h"
#include "kiv/setupwizard/CountryWizard.h"
#include "kiv/setupwizard/ScanPreview.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/launcher/TVChannel.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CRegistry.h"

#include "../KivControlPanel/BoxCloser.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

/// A preview that opens as it is told to and counts its stops.
class SetPreview : public ScanPreview {
public:
    QWidget* widget() override { return nullptr; }
    bool openAndStartPreviewer(const std::wstring&) override
    {
        // Runs inside the screen's own call to open the preview, which lets a test act while a
        // scan is starting. An empty std::function must be skipped, because calling it throws.
        if (whileOpening)
            whileOpening();
        return opens;
    }
    void stopPreviewer() override { ++stops; }
    bool opens{true};
    int stops{0};
    std::function<void()> whileOpening;
};

TEST(CountryTable, HoldsEveryCountryWithItsCallingCode)
{
    const QHash<QString, int> table = CountryTable::countries();
    EXPECT_EQ(table.size(), 234);
    // Nineteen names share the code 1, so a code does not always identify a country; the name is
    // the key.
    EXPECT_EQ(std::count(table.begin(), table.end(), 1), 19);
    // QHash::value gives 0 for a key it lacks, so a misspelt or missing name fails these checks as
    // well as a wrong code does.
    EXPECT_EQ(table.value(QStringLiteral("Guantanamo Bay")), 5399);
    EXPECT_EQ(table.value(QStringLiteral("Canada")), 1);
    EXPECT_EQ(table.value(QString::fromUtf8("R\xc3\xa9union Island")), 262);
}

class CountryPages : public ::testing::Test {
protected:
    // Declared before the manager, so the temporary root is there when the manager is built and
    // outlives it.
    TempRoot root;
    TVManager tv{nullptr}; // no bus: detection fails, the country store works
};

TEST_F(CountryPages, TheListIsInCodeUnitOrderWithItsAccentsAndTheStoredNameChosen)
{
    // The country is stored before the page is built. The page is never shown here, so its choice
    // must not depend on being shown.
    tv.setCountry(L"Canada", 1);
    CountrySelectionPage page(tv, L"anna");
    QComboBox* list = page.countryComboBox();
    ASSERT_EQ(list->count(), 234);
    EXPECT_EQ(list->currentText(), QStringLiteral("Canada"));
    EXPECT_TRUE(page.isComplete());
    // QString's < compares UTF-16 code units and the check is strict, so it also rules out a name
    // listed twice.
    for (int i = 1; i < list->count(); ++i)
        EXPECT_LT(list->itemText(i - 1), list->itemText(i));
    const QString ivory = QString::fromUtf8("C\xc3\xb4te d'Ivoire (Ivory Coast)");
    // The second letter decides: ô is U+00F4 and z is U+007A, so "Côte" comes after "Czech". A
    // sort by language rules would put it before.
    EXPECT_GT(list->findText(ivory), list->findText(QStringLiteral("Czech Republic")));
    // The a after the ç is written \x61 because a hex escape takes in every hex digit that
    // follows; \xa7 with a plain a behind it would be read as one oversized character.
    for (const char* name : {"C\xc3\xb4te d'Ivoire (Ivory Coast)", "Cura\xc3\xa7\x61o", "R\xc3\xa9union Island",
                             "S\xc3\xa3o Tom\xc3\xa9 and Principe"})
        EXPECT_NE(list->findText(QString::fromUtf8(name)), -1) << name;

    // Other capitals are another name: nothing chosen, Next off.
    tv.setCountry(L"canada", 1);
    CountrySelectionPage other(tv, L"anna");
    EXPECT_EQ(other.countryComboBox()->currentIndex(), -1);
    EXPECT_FALSE(other.isComplete());
}

TEST_F(CountryPages, ACodeSetWithoutANameChoosesTheOneCountryOfThatCode)
{
    // The code alone, as it is set by hand for the channel scan's plan.
    const struct {
        // 49 and 44 each lead to one name. 1 belongs to many countries and 123456 to none, and
        // both leave the list without a choice, whose current text is empty.
        DWORD code;
        const char* chosen; ///< empty: nothing chosen
    } cases[] = {{49, "Germany"}, {44, "United Kingdom"}, {1, ""}, {123456, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Only the code is written, straight into the store, so there is still no name that could
        // decide the choice.
        ASSERT_TRUE(writeRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", c.code));
        CountrySelectionPage page(tv, L"anna");
        EXPECT_EQ(page.countryComboBox()->currentText(), QString::fromUtf8(c.chosen));
        // Next follows the choice: a non-empty expected name means a complete page, an empty one
        // an incomplete page.
        EXPECT_EQ(page.isComplete(), c.chosen[0] != 0);
    }
    // A stored name still wins over the code.
    tv.setCountry(L"France", 49);
    // The code 49 alone chose Germany above, so France can only come from the stored name.
    CountrySelectionPage named(tv, L"anna");
    EXPECT_EQ(named.countryComboBox()->currentText(), QStringLiteral("France"));
}

TEST_F(CountryPages, SkipEndsAtOnceWithoutStoringTheCountry)
{
    CountryWizard wizard(tv, L"anna");
    wizard.show();
    // A country is chosen first, so the empty store at the end shows that Skip drops a choice that
    // was there to be saved.
    wizard.countryPage()->countryComboBox()->setCurrentIndex(3);
    QTest::mouseClick(wizard.button(QWizard::CustomButton1), Qt::LeftButton);
    // Skip also ends with Accepted, so a caller can tell it from a finished wizard only by
    // isSkipped().
    EXPECT_TRUE(wizard.isSkipped());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(tv.getCountry(), L"");
}

TEST_F(CountryPages, AFailedDetectionShowsOneMessageAndThePageStays)
{
    LogCapture log;
    CountryWizard wizard(tv, L"anna");
    wizard.show();
    QComboBox* list = wizard.countryPage()->countryComboBox();
    list->setCurrentIndex(list->findText(QStringLiteral("Guantanamo Bay")));
    QStringList texts, titles;
    {
        // The closer lives in its own block, so the one that answers Ok is gone before the later
        // ones answer Cancel and Yes.
        BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) {
            texts << box->text();
            titles << box->windowTitle();
        });
        QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    }
    EXPECT_EQ(titles, QStringList{QStringLiteral("Error")});
    EXPECT_EQ(texts, QStringList{QStringLiteral("One or more issue(s) occurred:\n- TV tuners detection failed. Your "
                                                "devices may not be available.")});
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(tv.getCountry(), L"Guantanamo Bay") << "the country is stored before the detection";
    // Detection and page validation each log their own line; a count of one apiece also shows that
    // detection was not tried twice.
    EXPECT_EQ(log.count("[CountrySelectionPage::performInitialization] error occurred while detecting tuners"), 1);
    EXPECT_EQ(log.count("[CountrySelectionPage::validatePage] an error occured while detecting tuner"), 1);

    // The close button asks; Cancel keeps the wizard.
    {
        BoxCloser closer(QMessageBox::Cancel, nullptr);
        wizard.close();
        EXPECT_EQ(closer.closed(), 1);
    }
    EXPECT_TRUE(wizard.isVisible());
    {
        BoxCloser closer(QMessageBox::Yes, nullptr);
        wizard.close();
    }
    EXPECT_FALSE(wizard.isVisible());
    // A confirmed close is the third way out: Rejected and not skipped, unlike Skip, which gives
    // Accepted and skipped.
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_FALSE(wizard.isSkipped());
}

TEST(ChannelNumbers, MajorAndMinorFromTheText)
{
    // A text without a dot gets minor 0, but a minor that is no number gives -1 and leaves the
    // major valid: "7" gives 7 and 0, "12.x" gives 12 and -1.
    struct Case {
        const wchar_t* text;
        int major, minor;
    } const cases[] = {{L"7.2", 7, 2}, {L"7", 7, 0}, {L"", -1, -1}, {L"x.y", -1, -1}, {L"12.x", 12, -1}};
    for (const Case& c : cases) {
        // Both start at 0, so an expected -1 must have been written by the parser.
        int major = 0, minor = 0;
        TVChannel::parseNumbers(c.text, major, minor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

class ScanScreen : public ::testing::Test {
protected:
    Channel channel(const wchar_t* name, int quality)
    {
        Channel c;
        c.name = name;
        c.path = name;
        c.signalQuality = quality;
        return c;
    }
    TempRoot root;
    TVManager tv{nullptr}; // no bus: starting a scan fails
    VekServicesManager services;
    SetPreview preview;
    // Members are built in the order they are declared, and the screen is handed the three above
    // it, so it has to stay last.
    ChannelsScanScreen screen{tv, services, preview};
};

TEST_F(ScanScreen, TheBarFollowsTheLargestTotalAndOnlyReceivedChannelsAreListed)
{
    screen.onScanUpdate(1, 150, channel(L"One", 80));
    // An empty name with quality 0 stands for a position where nothing was received. It moves the
    // bar but adds no row, so "Three" lands in row 1 and not in row 2.
    screen.onScanUpdate(2, 180, channel(L"", 0));
    screen.onScanUpdate(3, 160, channel(L"Three", 40));
    EXPECT_EQ(screen.progressBar()->maximum(), 180) << "a larger total raises it, a smaller one leaves it";
    EXPECT_EQ(screen.progressBar()->value(), 3);
    ASSERT_EQ(screen.channelsTable()->rowCount(), 2);
    EXPECT_EQ(screen.channelsTable()->item(1, 0)->text(), QStringLiteral("Three"));
    EXPECT_EQ(screen.channelsTable()->item(1, 1)->text(), QStringLiteral("40"));
}

TEST_F(ScanScreen, APreviewThatDoesNotOpenEndsTheScanQuietly)
{
    // The preview is stopped once even though it never opened, so stopPreviewer() has to cope with
    // that.
    preview.opens = false;
    BoxCloser closer(QMessageBox::Ok, nullptr);
    EXPECT_FALSE(screen.openAndStartAutoScan(L"tuner://tv.channel.analog/#/A/#/B"));
    EXPECT_FALSE(screen.isVisible());
    EXPECT_EQ(preview.stops, 1);
    // The wait runs the event loop, so a message box posted for later would still be opened and
    // counted.
    QTest::qWait(100);
    EXPECT_EQ(closer.closed(), 0);
}

TEST_F(ScanScreen, ACloseWhileStartingIsIgnoredAndAFailedStartShowsAnErrorAndHides)
{
    // Leaves one row behind, so that the empty table at the end proves the clearing.
    screen.onScanUpdate(1, 10, channel(L"Old", 10));
    // Starts false and is set only in the callback, so the check also fails if the preview was
    // never asked to open.
    bool keptOpen = false;
    preview.whileOpening = [&] {
        screen.close();
        keptOpen = screen.isVisible();
    };
    QStringList texts;
    // Every box is recorded, so a question raised by the close would show up beside the one
    // expected error.
    BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { texts << box->text(); });
    EXPECT_FALSE(screen.openAndStartAutoScan(L"tuner://tv.channel.analog/#/A/#/B"));
    EXPECT_TRUE(keptOpen) << "no question while the scan starts";
    EXPECT_EQ(texts, QStringList{QStringLiteral("An error occured while starting TV Scan.")});
    EXPECT_FALSE(screen.isVisible());
    EXPECT_EQ(screen.channelsTable()->rowCount(), 0) << "each opening starts from an empty table";
    EXPECT_TRUE(screen.stopAutoScanButton()->isEnabled());
}

} // namespace
