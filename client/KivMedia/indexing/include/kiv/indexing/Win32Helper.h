#pragma once
// The account look-ups of the media library: well-known folders by folder
// number, the folder tokens of root-folder definitions ("%MYMUSIC%" ...) for
// this account or another, an account's identifier and home, and where the
// iTunes library of this account lies. Every look-up gives an empty text on
// failure and logs why; nothing throws.
//
// Here an account's identifier is its numeric uid in decimal, its profile is
// its home folder, and another account's folders come from its own
// ~/.config/user-dirs.dirs, read with this process's rights.

#include <string>

class Win32Helper {
public:
    /// The account's application-data folder: ${XDG_CONFIG_HOME:-~/.config}.
    static constexpr int kAppDataFolder = 26;
    /// The machine-wide documents folder ($KIV_ROOT/Public).
    static constexpr int kCommonDocumentsFolder = 46;

    /// The folder of a folder number, created when missing; empty when it
    /// has no path here.
    static std::wstring getSpecialFolderPath(int csidl);
    /// The folder of the token that text begins with (case-sensitive); the
    /// rest of the text is not kept. Empty without a token.
    static std::wstring expandSpecialFolder(const std::wstring& text);
    /// As expandSpecialFolder, with the account's own folders for the
    /// desktop, documents, music, pictures and videos tokens.
    static std::wstring expandSpecialFolderForUser(const std::wstring& text, const std::wstring& account);
    /// The account's folder for folder number 0, 5, 13, 14 or 39.
    static std::wstring getUserShellFolder(const std::wstring& account, int csidl);
    /// The home folder of the account whose identifier text is given.
    static std::wstring getProfilePath(const std::wstring& sidText);
    /// The account's identifier text; empty for an unknown account.
    static std::wstring getSidString(const std::wstring& account);
    /// The iTunes library file that the account's iTunes preferences name.
    static std::wstring GetiTunesLibraryPath();
    /// The library path held by an iTunes preferences file (the decoding of
    /// GetiTunesLibraryPath); empty when it holds none.
    static std::wstring readiTunesLibraryPath(const std::wstring& prefsFile);
};
