/*
 * Checks the language table of LanguageManager, its scan of the Translations folder and the stored
 * "lang" value. The fixture gives each test its own temporary root and enters it as InstallDir, so
 * a scan sees only files that the test has put there. A test that wants files must first make
 * bin/Translations itself. The last test does without the fixture, because the store has to be
 * unusable before anything is written to it.
 */
#include "kiv/launcher/LanguageManager.h"
#include "kiv/launcher/RegistryInterface.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/launcher/KivAPIException.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// The literal is split because a hex escape takes in all hex digits that follow it, and the "a" of
// "ais" is one. The two bytes are the UTF-8 form of the c with cedilla.
const QString kFrench = QString::fromUtf8("Fran\xc3\xa7" "ais");

class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widens the path byte by byte, which fits a plain ASCII path, and adds the slash that
        // ends the folder name.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            std::wstring(root.path().begin(), root.path().end()) + L"/");
    }
    std::string translations() const { return root.path() + "/bin/Translations"; }
    // Creates no folders, so the Translations folder must exist before the call.
    void touch(const std::string& name) const { std::ofstream(translations() + "/" + name) << "x"; }

    TempRoot root;
};

} // namespace

TEST_F(LanguageManagerTest, Lookups)
{
    EXPECT_EQ(LanguageManager::displayNameForFile(L"Kiv_de.qm"), L"Deutsch");
    EXPECT_EQ(LanguageManager::displayNameForFile(L"Kiv_ja.qm"), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e").toStdWString());
    // The prefix is compared with its case: "kiv_" is no match, and the answer falls back to
    // English.
    EXPECT_EQ(LanguageManager::displayNameForFile(L"kiv_de.qm"), L"English");
    EXPECT_EQ(LanguageManager::localeForDisplayName(kFrench.toStdWString()), L"fr_FR");
    EXPECT_EQ(LanguageManager::localeForDisplayName(L"Klingon"), L"en_US");
    EXPECT_EQ(LanguageManager::displayNameForLocale(L"it_IT"), QStringLiteral("Italiano"));
    EXPECT_EQ(LanguageManager::displayNameForLocale(L"xx_XX"), QStringLiteral("en_US"));
    EXPECT_EQ(LanguageManager::folderForDisplayName(L"Español"), L"es.lproj");
    EXPECT_EQ(LanguageManager::folderForDisplayName(L"deutsch"), L"English.jproj");
}

TEST_F(LanguageManagerTest, ScanKeepsKivFilesOnly)
{
    EXPECT_TRUE(LanguageManager::getAvailableLanguages().isEmpty()) << "no folder";
    ASSERT_EQ(::mkdir((root.path() + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(translations().c_str(), 0755), 0);
    touch("Kiv_de.qm");
    touch("Kiv_fr.qm");
    // The code xx is unknown and falls back to English, and no file of an English translation is
    // planted. The expected list has English once.
    touch("Kiv_xx.qm");
    touch("qt_de.qm");
    // A folder with a fitting name: Italiano must not appear in the list.
    ASSERT_EQ(::mkdir((translations() + "/Kiv_it.qm").c_str(), 0755), 0);
    QStringList found = LanguageManager::getAvailableLanguages();
    // Sorted so that the check does not depend on the order in which the scan finds the files.
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("Deutsch"), QStringLiteral("English"), kFrench}));
}

TEST_F(LanguageManagerTest, SetLanguageStoresTheLocale)
{
    const struct {
        QString name;
        const wchar_t* locale;
    } cases[] = {{kFrench, L"fr_FR"},
                 {QStringLiteral("Deutsch"), L"de_DE"},
                 {QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), L"ja_JP"},
                 {QStringLiteral("English"), L"en_US"},
                 {QStringLiteral("Klingon"), L"en_US"}};
    // All cases write to the same store, so each call has to replace the value of the one before.
    // An unknown name is no error and stores en_US.
    for (const auto& c : cases) {
        LanguageManager::setLanguage(c.name);
        std::wstring stored;
        ASSERT_TRUE(CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"lang", stored));
        EXPECT_EQ(stored, c.locale);
    }
}

TEST(LanguageManagerStore, SetLanguageOnAnUnusableStoreThrowsMinusOne)
{
    TempRoot root;
    // A folder stands where the store's file belongs, so the store cannot be opened as a file. It
    // must be made before the first access to the registry.
    std::filesystem::create_directories(root.path() + "/registry.db");
    LogCapture log;
    try {
        LanguageManager::setLanguage(QStringLiteral("Deutsch"));
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
        // The exception carries only its code; the reason is found in the log.
        EXPECT_STREQ(e.getMessage(), L"");
    }
    EXPECT_EQ(log.count("[LanguageManager::setLanguage] unable to save the language"), 1);
}
