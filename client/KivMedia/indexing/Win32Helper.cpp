/*
 * Turns folder numbers and texts that begin with a %TOKEN% into paths, maps accounts to their ids
 * and home folders, and finds the iTunes library through its preferences file. The folder lookups
 * go through getSpecialFolderPath, which also creates the folder, or through getUserShellFolder
 * for a named account, which does not. The methods here report failure as an empty string, so
 * callers must test for that before they append to a result.
 */
#include "kiv/indexing/Win32Helper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"

#include <QByteArray>
#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <sys/stat.h>

using namespace kiv::platform;

namespace {

// Ties a token to the folder number that both expand methods look up.
struct FolderToken {
    const wchar_t* token;
    int csidl;
    bool perAccount; // the account's own folder for expandSpecialFolderForUser
};

// The first row whose token begins the text wins.
constexpr FolderToken kFolderTokens[] = {
    {L"%COMMON_MUSIC%", kCsidlCommonMusic, false},
    {L"%COMMON_PICTURES%", kCsidlCommonPictures, false},
    {L"%COMMON_VIDEO%", kCsidlCommonVideo, false},
    {L"%COMMON_DOCUMENTS%", Win32Helper::kCommonDocumentsFolder, false},
    {L"%COMMON_APPDATA%", kCsidlCommonAppData, false},
    {L"%DESKTOP%", kCsidlDesktop, true},
    {L"%MYVIDEO%", kCsidlMyVideo, true},
    {L"%MYPICTURES%", kCsidlMyPictures, true},
    {L"%MYMUSIC%", kCsidlMyMusic, true},
    {L"%MYDOCUMENTS%", kCsidlPersonal, true},
};

// Compares only the beginning of the text, and case counts: "%MYMUSIC%/Rock" finds the %MYMUSIC%
// row, "%mymusic%" finds none.
const FolderToken* tokenOf(const std::wstring& text)
{
    for (const FolderToken& t : kFolderTokens)
        if (text.compare(0, std::wcslen(t.token), t.token) == 0)
            return &t;
    return nullptr;
}

// A relative XDG_CONFIG_HOME is ignored in favour of .config below HOME. With no usable variable
// the result is empty, and getSpecialFolderPath then returns empty without creating anything.
std::string appDataFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.config" : std::string();
}

// mkdir -p; the shell creates the folder it is asked for.
void makeFolders(const std::string& path)
{
    // The search starts at 1 to pass over the leading slash. For "/a/b" the first round makes
    // "/a"; the next find gives npos, so substr yields the full "/a/b", which is made before the
    // loop ends. The result of mkdir is not looked at, as folders that exist already make it fail.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
}

// A folder that still ends in a percent sign counts as unexpanded and becomes empty.
std::wstring withoutTrailingPercent(std::wstring folder)
{
    if (!folder.empty() && folder.back() == L'%')
        return std::wstring();
    return folder;
}

} // namespace

std::wstring Win32Helper::getSpecialFolderPath(int csidl)
{
    std::string path;
    if (csidl == kAppDataFolder)
        path = appDataFolder();
    else if (csidl == kCommonDocumentsFolder)
        path = publicFolder();
    else
        path = shellFolderPath(csidl);
    // Only absolute paths reach makeFolders; any other text would create folders relative to the
    // working directory.
    if (path.empty() || path[0] != '/')
        return path.empty() ? std::wstring() : fileNameToWide(path); // virtual folders keep their text
    makeFolders(path);
    return fileNameToWide(path);
}

std::wstring Win32Helper::expandSpecialFolder(const std::wstring& text)
{
    const FolderToken* token = tokenOf(text);
    if (!token)
        return std::wstring();
    // Only the folder is returned: whatever followed the token in the text is dropped, so a caller
    // that needs it must append it.
    return withoutTrailingPercent(getSpecialFolderPath(token->csidl));
}

std::wstring Win32Helper::expandSpecialFolderForUser(const std::wstring& text, const std::wstring& account)
{
    const FolderToken* token = tokenOf(text);
    if (!token)
        return std::wstring();
    // Folders shared by all accounts do not depend on the account, which is not even checked on
    // this branch.
    if (!token->perAccount)
        return withoutTrailingPercent(getSpecialFolderPath(token->csidl));
    return withoutTrailingPercent(getUserShellFolder(account, token->csidl));
}

std::wstring Win32Helper::getUserShellFolder(const std::wstring& account, int csidl)
{
    // Serves as a test that the account exists; the id itself is not used.
    if (getSidString(account).empty())
        return std::wstring();
    UserFolder which;
    switch (csidl) {
    case kCsidlMyMusic: which = UserFolder::Music; break;
    case kCsidlMyPictures: which = UserFolder::Pictures; break;
    case kCsidlMyVideo: which = UserFolder::Videos; break;
    case kCsidlDesktop: which = UserFolder::Desktop; break;
    case kCsidlPersonal: which = UserFolder::Documents; break;
    default:
        logError(L"[Win32Helper::getUserShellFolder] no account folder for number %d", csidl);
        return std::wstring();
    }
    const std::wstring path = fileNameToWide(userFolderOf(wideToFileName(account), which));
    logDebug(L"[Win32Helper::getUserShellFolder] %ls %ls", account.c_str(), path.c_str());
    return path;
}

// The text is a decimal user id, the form getSidString returns. Empty text, signs and blanks are
// refused before the conversion.
std::wstring Win32Helper::getProfilePath(const std::wstring& sidText)
{
    if (sidText.empty() || sidText.find_first_not_of(L"0123456789") != std::wstring::npos || sidText.size() > 10) {
        logError(L"Failed to read profileList: %ls", sidText.c_str());
        return std::wstring();
    }
    const unsigned long long uid = std::wcstoull(sidText.c_str(), nullptr, 10);
    AccountInfo info;
    // Ten digits cannot overflow the 64-bit value but can exceed 32 bits: 9999999999 is refused
    // here, as the cast would otherwise cut it down to another account's id.
    if (uid > 0xFFFFFFFFull || !lookupAccountById(static_cast<uint32_t>(uid), info) || info.home.empty()) {
        logError(L"Failed to read profileList: %ls", sidText.c_str());
        return std::wstring();
    }
    return fileNameToWide(info.home);
}

std::wstring Win32Helper::getSidString(const std::wstring& account)
{
    AccountInfo info;
    if (!lookupAccount(wideToFileName(account), info))
        return std::wstring();
    return std::to_wstring(info.uid);
}

// Reads forward once: first to the key with the library location, then to the next data element,
// whose Base64 text holds the path as UTF-16 with the low byte first. Without such an element the
// text stays empty, and so does the returned path.
std::wstring Win32Helper::readiTunesLibraryPath(const std::wstring& prefsFile)
{
    QFile file(QString::fromStdString(wideToFileName(prefsFile)));
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(L"[Win32Helper::GetiTunesLibraryPath] Could not open library file for reading: %ls",
                prefsFile.c_str());
        return std::wstring();
    }
    QXmlStreamReader xml(&file);
    bool keyFound = false;
    QByteArray encoded;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!keyFound) {
            // The name is tested first because readElementText consumes the element; for other
            // elements the reader must stay where it is to get at their children.
            if (xml.name() == QLatin1String("key") &&
                xml.readElementText() == QLatin1String("iTunes Library XML Location:1"))
                keyFound = true;
        } else if (xml.name() == QLatin1String("data")) {
            encoded = xml.readElementText(QXmlStreamReader::IncludeChildElements).toLatin1();
            break;
        }
    }
    if (!keyFound) {
        logWarn(L"[Win32Helper::GetiTunesLibraryPath] couldn't find iTunes Library path");
        return std::wstring();
    }
    // The text is wrapped over lines and indented; blanks are no Base64.
    encoded = encoded.simplified().replace(' ', "");
    // Decoding stops at the first foreign character, so damaged text gives an error and not a
    // wrong path.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        logWarn(L"[Win32Helper::GetiTunesLibraryPath] library location is no Base64 text");
        return std::wstring();
    }
    const QByteArray& bytes = *decoded;
    if (bytes.size() % 2 != 0)
        logWarn(L"[Win32Helper::GetiTunesLibraryPath] library location has an odd byte count, last byte dropped");
    std::u16string units;
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        // The bytes 0x43 0x00 give 0x0043, the letter C. The casts to unsigned char keep bytes
        // from 0x80 up from being sign-extended into the other half.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    std::wstring path = utf16ToWide(units);
    const std::size_t xmlAt = path.find(L".xml");
    // Cuts off what follows the first ".xml": in "a.xmlzz" it is found at 1, and the resize to 5
    // leaves "a.xml". A path without it is returned whole.
    if (xmlAt != std::wstring::npos)
        path.resize(xmlAt + 4);
    logDebug(L"[Win32Helper::GetiTunesLibraryPath] returns: %ls", path.c_str());
    return path;
}

std::wstring Win32Helper::GetiTunesLibraryPath()
{
    const std::wstring folder = getSpecialFolderPath(kAppDataFolder);
    // Without this test the path below would start at the file system's root.
    if (folder.empty())
        return std::wstring();
    const std::wstring prefs = folder + L"/Apple Computer/iTunes/iTunesPrefs.xml";
    logDebug(L"[Win32Helper::GetiTunesLibraryPath] xmlPath %ls", prefs.c_str());
    return readiTunesLibraryPath(prefs);
}
