// The language wizard: the installed translations listed by name with
// English always there and chosen first, the choice stored as "lang" (read
// back with kivreg), Escape and the close button, and the stored locale the
// programs load.

#include "kiv/setupwizard/LanguageSelectionPage.h"
#include "kiv/setupwizard/LanguageWizard.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include "BoxCloser.h"
#include "TempRoot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

/// An installation whose bin/Translations holds these files (the German
/// one built from the wizard's translations, the others empty).
void installTranslations(const TempRoot& root, const std::vector<std::string>& names)
{
    const std::string install = root.path() + "/install";
    const std::string folder = install + "/bin/Translations";
    std::filesystem::create_directories(folder);
    for (const std::string& name : names) {
        if (name == "Kiv_de.qm")
            std::filesystem::copy_file(KIV_WIZARD_TRANSLATIONS "/Kiv_de.qm", folder + "/" + name);
        else
            std::ofstream(folder + "/" + name).put('\n');
    }
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(install));
}

QStringList items(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

/// What kivreg prints for the product key's value name.
QString kivregGet(const char* name)
{
    QProcess kivreg;
    kivreg.start(QStringLiteral(KIV_KIVREG), {QStringLiteral("get"), QStringLiteral("Software\\Dorvane\\Kiv"), QLatin1String(name)});
    EXPECT_TRUE(kivreg.waitForFinished(10000));
    return QString::fromUtf8(kivreg.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(LanguageWizardXvfb, ChoosingDeutschStoresDeDe)
{
    TempRoot root;
    installTranslations(root, {"Kiv_de.qm", "Kiv_ja.qm", "Kiv_pt.qm", "qt_de.qm", "readme.txt"});
    LanguageWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    QComboBox* combo = wizard.selectionPage()->languageComboBox();
    // Sorted as Qt compares texts; a file not in the table gives English, listed once.
    EXPECT_EQ(items(combo), (QStringList{QStringLiteral("Deutsch"), QStringLiteral("English"), QString::fromUtf8("日本語")}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("English"));
    EXPECT_TRUE(wizard.size() == wizard.minimumSize() && wizard.size() == wizard.maximumSize()) << "fixed size";

    // Escape leaves the wizard open; the close button asks, and Cancel keeps it.
    QTest::keyClick(&wizard, Qt::Key_Escape);
    EXPECT_TRUE(wizard.isVisible());
    {
        QStringList asked;
        BoxCloser closer(QMessageBox::Cancel, [&](QMessageBox* box) { asked << box->windowTitle() + ": " + box->text(); });
        EXPECT_FALSE(wizard.close());
        EXPECT_EQ(asked, QStringList{QStringLiteral("Confirmation: Are you sure you want to quit Kiv Setup Wizard?")});
        EXPECT_TRUE(wizard.isVisible());
    }

    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Deutsch"));
    QAbstractButton* finish = wizard.button(QWizard::FinishButton);
    EXPECT_EQ(finish->text(), wizard.buttonText(QWizard::NextButton)) << "the one page ends on a button that reads like Next";
    QTest::mouseClick(finish, Qt::LeftButton);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(kivregGet("lang"), QStringLiteral("de_DE"));
}

TEST(LanguageWizardXvfb, AConfirmedCloseRejectsAndStoresNothing)
{
    TempRoot root;
    LanguageWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    // No translations folder: English alone.
    EXPECT_EQ(items(wizard.selectionPage()->languageComboBox()), QStringList{QStringLiteral("English")});
    BoxCloser closer(QMessageBox::Yes, nullptr);
    EXPECT_TRUE(wizard.close());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_EQ(kivregGet("lang"), QString());
}

TEST(LanguageWizard, TheStoredLocaleIsOneOfTheTableOrEnglish)
{
    TempRoot root;
    EXPECT_EQ(LanguageWizard::storedLocale(), QStringLiteral("en_US")) << "unset";
    const struct {
        const wchar_t* stored;
        const char* loaded;
    } cases[] = {{L"de_DE", "de_DE"}, {L"ja_JP", "ja_JP"}, {L"en_US", "en_US"}, {L"pt_BR", "en_US"},
                 {L"", "en_US"},      {L"de", "en_US"},    {L"../../etc/x", "en_US"}};
    for (const auto& c : cases) {
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"lang", c.stored);
        EXPECT_EQ(LanguageWizard::storedLocale(), QLatin1String(c.loaded)) << c.loaded;
    }
}
