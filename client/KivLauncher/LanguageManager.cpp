#include "kiv/launcher/LanguageManager.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace {

struct Language {
    const wchar_t* locale;
    const wchar_t* folder;
    const char* displayNameUtf8;
    const wchar_t* file;
};

const Language kLanguages[] = {
    {L"fr_FR", L"fr.lproj", "Fran\xc3\xa7" "ais", L"Kiv_fr.qm"},
    {L"de_DE", L"de.lproj", "Deutsch", L"Kiv_de.qm"},
    {L"es_ES", L"es.lproj", "Espa\xc3\xb1ol", L"Kiv_es.qm"},
    {L"ja_JP", L"ja.lproj", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", L"Kiv_ja.qm"},
    {L"it_IT", L"it.lproj", "Italiano", L"Kiv_it.qm"},
};

const wchar_t* const kDefaultLocale = L"en_US";
const wchar_t* const kDefaultDisplayName = L"English";
const wchar_t* const kDefaultFolder = L"English.jproj";

std::wstring displayName(const Language& language) { return kiv::platform::utf8ToWide(language.displayNameUtf8); }

} // namespace

std::wstring LanguageManager::translationsFolder()
{
    CStdStr<wchar_t> folder = CFileTools::getInstallBinFolder();
    folder.CombinePath(L"Translations");
    return folder;
}

QStringList LanguageManager::getAvailableLanguages()
{
    QStringList languages;
    const std::wstring folder = translationsFolder();
    logDebug(L"[LanguageManager::getAvailableLanguages] retrieving languages from %ls", folder.c_str());
    const std::string path = kiv::platform::wideToFileName(folder);
    struct stat st {};
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? opendir(path.c_str()) : nullptr,
                                            &closedir);
    if (!dir) {
        logInfo(L"[LanguageManager::getAvailableLanguages] Path '%ls' does't exist !", folder.c_str());
        return languages;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::wstring full = kiv::platform::fileNameToWide(path + "/" + name);
        logDebug(L"[LanguageManager::getAvailableLanguages] found path '%ls'", full.c_str());
        struct stat entryStat {};
        if (::stat((path + "/" + name).c_str(), &entryStat) != 0 || !S_ISREG(entryStat.st_mode))
            continue;
        // The name is the text after the last separator of the full path.
        const std::wstring fileName = full.substr(full.find_last_of(L'/') + 1);
        if (fileName.compare(0, 3, L"Kiv") != 0)
            continue;
        const std::wstring display = displayNameForFile(fileName);
        logDebug(L"[LanguageManager::getAvailableLanguages] found language '%ls'", display.c_str());
        languages.append(QString::fromStdWString(display));
    }
    return languages;
}

void LanguageManager::setLanguage(const QString& displayName)
{
    try {
        RegistryInterface().setLanguage(displayName);
    } catch (const KivAPIException&) {
        logError(L"[LanguageManager::setLanguage] unable to save the language");
        throw;
    }
}

std::wstring LanguageManager::displayNameForFile(const std::wstring& fileName)
{
    for (const Language& language : kLanguages)
        if (fileName == language.file)
            return displayName(language);
    return kDefaultDisplayName;
}

std::wstring LanguageManager::localeForDisplayName(const std::wstring& name)
{
    for (const Language& language : kLanguages)
        if (name == displayName(language))
            return language.locale;
    return kDefaultLocale;
}

QString LanguageManager::displayNameForLocale(const std::wstring& locale)
{
    for (const Language& language : kLanguages)
        if (locale == language.locale)
            return QString::fromStdWString(displayName(language));
    return QString::fromWCharArray(kDefaultLocale);
}

std::wstring LanguageManager::folderForDisplayName(const std::wstring& name)
{
    for (const Language& language : kLanguages)
        if (name == displayName(language))
            return language.folder;
    return kDefaultFolder;
}
