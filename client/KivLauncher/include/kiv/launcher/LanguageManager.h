#pragma once
// The user-interface languages of the product: a fixed table of the
// translated languages and a scan of the installed translation files in
// <InstallDir>/bin/Translations. English is built in: it has no row and is
// the answer of every lookup that finds nothing. Lookups compare whole
// texts exactly and take the first matching row.

#include <QString>
#include <QStringList>

#include <string>

class LanguageManager {
public:
    /// Display names of the installed "Kiv*" translation files, in the
    /// folder's listing order; empty (INFO line) when the folder is missing.
    static QStringList getAvailableLanguages();
    /// Stores the locale of a display name as "lang" ("en_US" when not in
    /// the table); a refused write is logged and throws code -1.
    static void setLanguage(const QString& displayName);
    /// Display name of a translation file name; "English" when not in the table.
    static std::wstring displayNameForFile(const std::wstring& fileName);
    /// Locale of a display name; "en_US" when not in the table.
    static std::wstring localeForDisplayName(const std::wstring& displayName);
    /// Display name of a locale; "en_US" when not in the table.
    static QString displayNameForLocale(const std::wstring& locale);
    /// Resource folder of a display name; "English.jproj" when not in the table.
    static std::wstring folderForDisplayName(const std::wstring& displayName);
    /// <InstallDir>/bin/Translations.
    static std::wstring translationsFolder();
};
