// Screenshots of the language page and of the TV set-up wizard's question
// and provider pages, in English and in German, each checked for a blank or
// clipped page; the provider page's message boxes are pictured too.

#include "kiv/setupwizard/LanguageWizard.h"
#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"
#include "kiv/setupwizard/TVSetupWizardProviderSelectionPage.h"

#include "BoxCloser.h"
#include "PageShot.h"
#include "TVWizardBus.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTranslator>

namespace {

/// The picture's check, and what it leaves out: a rich-text label that
/// does not wrap needs its whole width.
::testing::AssertionResult whole(kiv::test::PageShot& shots, QWidget* window, const QString& name)
{
    ::testing::AssertionResult shot = shots.check(window, name);
    // A picture that already failed is reported as it is; the label search only adds to a picture
    // that passed.
    if (!shot)
        return shot;
    // The search goes through the whole widget tree, so hidden labels are passed over; they are
    // not in the picture. Wrapping labels are passed over too, since they can take more lines
    // instead of more width. A visible label that wants 300 px and has 280 fails.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->wordWrap() && label->sizeHint().width() > label->width())
            return ::testing::AssertionFailure() << name.toStdString() << ": " << label->objectName().toStdString()
                                                 << " needs " << label->sizeHint().width() << " px, it has " << label->width();
    }
    return shot;
}

} // namespace

TEST_F(TVWizardNetns, XvfbEveryPageIsWholeInEnglishAndGerman)
{
    kiv::test::PageShot shots(QStringLiteral("TVSetupPages"));
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(language.toStdString());
        QTranslator translator;
        if (language == QLatin1String("de")) {
            ASSERT_TRUE(translator.load(QStringLiteral("Kiv_de"), QStringLiteral(KIV_WIZARD_TRANSLATIONS)));
            // The translator goes in before any wizard is built, so texts looked up during
            // construction are already German. The English pass loads nothing.
            QApplication::installTranslator(&translator);
        }
        // The prefix keeps the two passes apart in the same set of pictures, for example
        // en_language and de_language.
        const QString prefix = language + QLatin1Char('_');
        {
            LanguageWizard wizard;
            EXPECT_TRUE(whole(shots, &wizard, prefix + "language"));
        }
        {
            auto wizard = makeWizard(true, false, false);
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "tuner_detected_digital"));
        }
        {
            auto wizard = makeWizard(false, true, false);
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "tuner_detected_analog"));
            press(*wizard, QWizard::NextButton);
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "set_top_box"));
            // The cast is unchecked: it relies on the Next press above having reached the set-top
            // box page.
            choose(static_cast<TVSetupWizardHaveSetTopBoxPage*>(wizard->currentPage())->noRadioButton());
            press(*wizard, QWizard::NextButton);
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "cable_or_antenna"));
        }
        {
            auto wizard = makeWizard(false, true, true);
            auto* page = static_cast<TVSetupWizardProviderSelectionPage*>(wizard->currentPage());
            QString boxName;
            // The callback reads boxName by reference when a box opens, so the name must be set
            // before the click that brings the box up. The first lookup, with 10001, expects no
            // box and leaves the name empty.
            BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { EXPECT_TRUE(whole(shots, box, boxName)); });
            QTest::keyClicks(page->zipCodeLineEdit(), "10001");
            QTest::mouseClick(page->getProvidersButton(), Qt::LeftButton);
            settle();
            pick(page->providersListWidget(), 1);
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "provider_list"));

            // The list is emptied for the next lookup only; the same page is used again, so this
            // click shows how it goes from a filled list to an empty one.
            listProviders({});
            boxName = prefix + "provider_empty_box";
            QTest::mouseClick(page->getProvidersButton(), Qt::LeftButton);
            settle();
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "provider_empty"));

            boxName = prefix + "provider_bad_zip_box";
            page->zipCodeLineEdit()->setText(QStringLiteral("abc"));
            QTest::mouseClick(page->getProvidersButton(), Qt::LeftButton);
            settle();
            EXPECT_TRUE(whole(shots, wizard.get(), prefix + "provider_bad_zip"));
            // The count runs over the closer's whole life: one box for the empty list and one for
            // "abc", which leaves none for the first lookup.
            EXPECT_EQ(closer.closed(), 2);
            // The German pass picks entry 1 from the list again, so the providers must be back
            // before the loop comes round.
            listProviders({{L"Antenna Broadcast", L"P1", L"broadcast"}, {L"Metro Cable", L"P2", L"cable"}});
        }
        // The wizards are gone by now, each with its own block. In the English pass nothing was
        // installed, and the call then simply returns false.
        QApplication::removeTranslator(&translator);
    }
}
