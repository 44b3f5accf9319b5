#include "kiv/launcher/RegistryInterface.h"
#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/LanguageManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <QObject>

#include <climits>
#include <unistd.h>
#include <cwchar>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kControlPanelKey = L"Software\\Dorvane\\Kiv\\ControlPanel";
const wchar_t* const kTVKey = L"Software\\Dorvane\\Kiv\\KivTV";
const wchar_t* const kVekClientKey = L"Software\\Dorvane\\Kiv\\VekClient";
const wchar_t* const kDevicesKey = L"Software\\Dorvane\\Kiv\\Devices";
const wchar_t* const kTrayIconKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kWindowsVersionKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

/// How a failed writer reports.
enum class Failure { Error, Warning, ErrorLogOnly, WarningLogOnly };

/// The stored type of a value; 0 when it is missing.
uint32_t storedType(const wchar_t* key, const wchar_t* name)
{
    uint32_t type = 0;
    std::string data;
    if (!kiv::platform::Registry().getValue(kiv::platform::wideToUtf8(key), kiv::platform::wideToUtf8(name), type, data))
        return 0;
    return type;
}

/// A text value; false when missing, of another type or unreadable.
bool readText(const wchar_t* key, const wchar_t* name, std::wstring& value)
{
    if (storedType(key, name) != kiv::platform::kRegSz)
        return false;
    return CRegistry::getInstance()->getString(key, name, value);
}

/// A DWORD value; false when missing, of another type or unreadable.
bool readDWORD(const wchar_t* key, const wchar_t* name, DWORD& value)
{
    if (storedType(key, name) != kiv::platform::kRegDword)
        return false;
    return CRegistry::getInstance()->getDWORD(key, name, value);
}

std::wstring textOr(const wchar_t* key, const wchar_t* name, const std::wstring& fallback)
{
    std::wstring value;
    return readText(key, name, value) ? value : fallback;
}

int dwordOr(const wchar_t* key, const wchar_t* name, int fallback)
{
    DWORD value = 0;
    return readDWORD(key, name, value) ? static_cast<int>(static_cast<int32_t>(value)) : fallback;
}

bool textFlag(const wchar_t* key, const wchar_t* name) { return textOr(key, name, std::wstring()) == L"true"; }

bool dwordFlag(const wchar_t* key, const wchar_t* name)
{
    DWORD value = 0;
    return readDWORD(key, name, value) && value == 1;
}

/// Logs the failure line at its level and throws unless the writer only logs.
void failed(Failure how, const wchar_t* line, const std::wstring& message = std::wstring())
{
    if (how == Failure::Error || how == Failure::ErrorLogOnly)
        logError(L"%ls", line);
    else
        logWarn(L"%ls", line);
    if (how == Failure::Error || how == Failure::Warning)
        throw KivAPIException(-1, message.c_str());
}

void writeText(const wchar_t* key, const wchar_t* name, const std::wstring& value, Failure how, const wchar_t* line,
               const std::wstring& message = std::wstring())
{
    if (!CRegistry::getInstance()->setString(key, name, value))
        failed(how, line, message);
}

void writeFlag(const wchar_t* key, const wchar_t* name, bool value, Failure how, const wchar_t* line)
{
    writeText(key, name, value ? L"true" : L"false", how, line);
}

void writeDWORD(const wchar_t* key, const wchar_t* name, DWORD value, Failure how, const wchar_t* line,
                const std::wstring& message = std::wstring())
{
    if (!CRegistry::getInstance()->setDWORD(key, name, value))
        failed(how, line, message);
}

/// Decimal digits at the start of text (after blanks, with a sign), as far as they go.
int leadingNumber(const std::wstring& text)
{
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    const long value = std::wcstol(begin, &end, 10);
    if (end == begin)
        return 0;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

/// The placeholders of the default folders, which stand for well-known folders.
const wchar_t* const kPlaceholders[] = {
    L"%COMMON_MUSIC%", L"%COMMON_PICTURES%", L"%COMMON_VIDEO%", L"%COMMON_DOCUMENTS%",
    L"%MYMUSIC%",      L"%MYPICTURES%",      L"%MYVIDEO%",      L"%MYDOCUMENTS%",
};

/// The folder of a placeholder, created when absent; the text itself when it
/// is no placeholder or its folder cannot be resolved or made.
std::wstring resolveFolder(const std::wstring& value)
{
    bool placeholder = false;
    for (const wchar_t* known : kPlaceholders)
        placeholder = placeholder || value == known;
    if (!placeholder)
        return value;
    const std::wstring folder = CFileTools::expandSpecialFolder(CStdStr<wchar_t>(value));
    if (folder == value || folder.empty() || folder[0] != L'/')
        return value;
    if (!kiv::platform::makeFolders(kiv::platform::wideToFileName(folder)))
        return value;
    return folder;
}

} // namespace

// --- preferences -------------------------------------------------------------

bool RegistryInterface::isAutoUpdatesEnabled() const { return textFlag(kConfigKey, L"preferences.autoUpdates.enabled"); }

void RegistryInterface::enableAutoUpdates(bool enable) const
{
    writeFlag(kConfigKey, L"preferences.autoUpdates.enabled", enable, Failure::Error,
              L"[RegistryInterface::enableAutoUpdates] Unable to save preferences.autoUpdates.enabled setting.");
}

// The media library closes its disk browser only on the text "false", so
// that is the one value that reads as off here too.
bool RegistryInterface::isFileBrowsingEnabled() const { return textOr(kConfigKey, L"app.fileBrowser.enabled", std::wstring()) != L"false"; }

void RegistryInterface::enableFileBrowsing(bool enable) const
{
    writeFlag(kConfigKey, L"app.fileBrowser.enabled", enable, Failure::Error,
              L"[RegistryInterface::enableFileBrowsing] Unable to save app.fileBrowser.enabled setting.");
}

int RegistryInterface::getUPnPSpeed() const { return leadingNumber(textOr(kConfigKey, L"kiv.streaming.localnetworkspeed", std::wstring())); }

void RegistryInterface::setUPnPSpeed(int speed) const
{
    writeText(kConfigKey, L"kiv.streaming.localnetworkspeed", std::to_wstring(speed), Failure::Error,
              L"[RegistryInterface::setUPnPSpeed] Unable to save kiv.streaming.localnetworkspeed setting.");
}

bool RegistryInterface::isStreamRelaySet() const
{
    for (const wchar_t* name : {L"streamServer", L"streamProxy", L"streamProxy2"})
        if (!textOr(kVekClientKey, name, std::wstring()).empty())
            return true;
    return false;
}

bool RegistryInterface::isStartWhenNotLoggedInEnabled() const { return textFlag(kConfigKey, L"preferences.startWhenNotLoggedIn.enabled"); }

void RegistryInterface::enableStartWhenNotLoggedIn(bool enable) const
{
    writeFlag(kConfigKey, L"preferences.startWhenNotLoggedIn.enabled", enable, Failure::Error,
              L"[RegistryInterface::enableStartWhenNotLoggedIn] Unable to save preferences.startWhenNotLoggedIn.enabled setting.");
}

bool RegistryInterface::isAutoIndexingEnabled() const { return textFlag(kConfigKey, L"preferences.autoIndexing.enabled"); }

void RegistryInterface::enableAutoIndexing(bool enable) const
{
    writeFlag(kConfigKey, L"preferences.autoIndexing.enabled", enable, Failure::Error,
              L"[RegistryInterface::enableAutoIndexing] Unable to save preferences.autoIndexing.enabled setting.");
}

bool RegistryInterface::isITunesEnabled() const { return textFlag(kConfigKey, L"app.iTunes.enabled"); }

bool RegistryInterface::isIPhotoEnabled() const { return textFlag(kConfigKey, L"app.iPhoto.enabled"); }

bool RegistryInterface::isAutoStartEnabled() const { return !textOr(kRunKey, L"Kiv", std::wstring()).empty(); }

void RegistryInterface::setRunKeyAutoStart(bool enable) const
{
    if (!enable) {
        // The value stays, emptied, as the Run key keeps it.
        writeText(kRunKey, L"Kiv", std::wstring(), Failure::Error, L"[RegistryInterface::setRunKeyAutoStart] Unable to save the Run value.");
        if (!AutoStartEntry::remove())
            failed(Failure::Error, L"[RegistryInterface::setRunKeyAutoStart] Unable to remove the autostart entry.");
        return;
    }
    std::wstring installDir;
    if (!readText(kProductKey, L"InstallDir", installDir) || installDir.empty())
        failed(Failure::Error, L"[RegistryInterface::setRunKeyAutoStart] Unable to read InstallDir.");
    const std::wstring program = AutoStartEntry::launcherProgram(installDir);
    writeText(kRunKey, L"Kiv", AutoStartEntry::runValue(program), Failure::Error,
              L"[RegistryInterface::setRunKeyAutoStart] Unable to save the Run value.");
    if (!AutoStartEntry::write(program))
        failed(Failure::Error, L"[RegistryInterface::setRunKeyAutoStart] Unable to write the autostart entry.");
}

// --- control panel session ---------------------------------------------------

std::wstring RegistryInterface::getSessionUser() const { return textOr(kControlPanelKey, L"lastSession", std::wstring()); }

void RegistryInterface::setSessionUser(const std::wstring& login) const
{
    writeText(kControlPanelKey, L"lastSession", login, Failure::Warning, L"[RegistryInterface::setSessionUser] Unable to save lastSession.");
}

bool RegistryInterface::isRememberMe() const { return textFlag(kControlPanelKey, L"rememberMe"); }

void RegistryInterface::setSessionUserRememberMe(bool rememberMe) const
{
    writeFlag(kControlPanelKey, L"rememberMe", rememberMe, Failure::Warning,
              L"[RegistryInterface::setSessionUserRememberMe] Unable to save rememberMe.");
}

bool RegistryInterface::isSessionUserAdvanced() const { return textFlag(kControlPanelKey, L"advanced"); }

void RegistryInterface::setSessionUserAdvanced(bool advanced) const
{
    writeFlag(kControlPanelKey, L"advanced", advanced, Failure::Warning, L"[RegistryInterface::setSessionUserAdvanced] Unable to save advanced.");
}

std::wstring RegistryInterface::getEncryptedSessionPassword() const { return textOr(kControlPanelKey, L"SessionP", std::wstring()); }

void RegistryInterface::setEncryptedSessionPassword(const std::wstring& password) const
{
    writeText(kControlPanelKey, L"SessionP", password, Failure::Error,
              L"[RegistryInterface::setEncryptedSessionPassword] Unable to save Password setting.");
}

// --- product -----------------------------------------------------------------

void RegistryInterface::recordInstallationWhenMissing() const
{
    const std::string exe = kiv::platform::executablePath();
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos || slash < 4 || exe.compare(slash - 4, 4, "/bin") != 0)
        return;
    const std::string installation = exe.substr(0, slash - 3);
    std::wstring stored;
    if (!readText(kProductKey, L"InstallDir", stored))
        writeText(kProductKey, L"InstallDir", kiv::platform::fileNameToWide(installation), Failure::WarningLogOnly,
                  L"[RegistryInterface::recordInstallationWhenMissing] Unable to save InstallDir.");
    const wchar_t* const streamerKey = L"Software\\Dorvane\\Kiv\\KivStreamer";
    const std::string engine = installation + "bin/KivStreamerClient";
    if (!readText(streamerKey, L"KivStreamerClientPath", stored) && ::access(engine.c_str(), X_OK) == 0)
        writeText(streamerKey, L"KivStreamerClientPath", kiv::platform::fileNameToWide(engine), Failure::WarningLogOnly,
                  L"[RegistryInterface::recordInstallationWhenMissing] Unable to save KivStreamerClientPath.");
}

void RegistryInterface::setFirstTime(uint32_t firstTime) const
{
    writeDWORD(kProductKey, L"FirstTime", firstTime, Failure::Warning, L"[RegistryInterface::setFirstTime] Unable to set FirstTime");
}

void RegistryInterface::setLanguage(const QString& displayName) const
{
    const std::wstring name = displayName.toStdWString();
    logInfo(L"[RegistryInterface::setLanguage] saving language %ls", name.c_str());
    const std::wstring locale = LanguageManager::localeForDisplayName(name);
    logInfo(L"[RegistryInterface::setLanguage] saving registry %ls", locale.c_str());
    if (!CRegistry::getInstance()->setString(kProductKey, L"lang", locale))
        throw KivAPIException(-1);
}

int RegistryInterface::getIRSetupResult() const { return dwordOr(kProductKey, L"IRSetupResult", -1); }

void RegistryInterface::setIRSetupResult(int result) const
{
    writeDWORD(kProductKey, L"IRSetupResult", static_cast<DWORD>(result), Failure::Error,
               L"[RegistryInterface::setIRSetupResult] Unable to set IRSetupResult registry.",
               QObject::tr("Unable to save IR settings.").toStdWString());
}

void RegistryInterface::removeRequireTVSetting() const
{
    writeDWORD(kProductKey, L"RequireTVConfig", 0, Failure::WarningLogOnly,
               L"[RegistryInterface::removeRequireTVSetting] Unable to unset RequireTVConfig setting.");
}

// Unset reads as 0, though the logs then write errors and worse: the preferences
// show the debug level only when the user chose it.
int RegistryInterface::getLogLevel() const { return dwordOr(kProductKey, L"LogLevel", 0); }

void RegistryInterface::setLogLevel(unsigned level) const
{
    if (level > 5) {
        logWarn(L"[RegistryInterface::setLogLevel] log level must be between 0 and 5");
        throw KivAPIException(-1, L"Cannot set logLevel : log level must be between 0 and 5!");
    }
    writeDWORD(kProductKey, L"LogLevel", level, Failure::Error, L"[RegistryInterface::setLogLevel] Unable to set LogLevel.",
               L"Cannot set log level");
}

// --- TV set-up ---------------------------------------------------------------

std::wstring RegistryInterface::getCountry() const { return textOr(kTVKey, L"CountryName", std::wstring()); }

void RegistryInterface::setCountry(const std::wstring& name, uint32_t code) const
{
    const std::wstring message = QObject::tr("An error occurred while setting country").toStdWString();
    writeText(kTVKey, L"CountryName", name, Failure::Error, L"[RegistryInterface::setCountry] Unable to set country name.", message);
    writeDWORD(kTVKey, L"CountryCode", code, Failure::Error, L"[RegistryInterface::setCountry] Unable to set country code.", message);
}

bool RegistryInterface::hasSetTopBox() const { return dwordFlag(kTVKey, L"HasSetTopBox"); }

void RegistryInterface::setHasSetTopBox(bool hasSetTopBox) const
{
    writeDWORD(kTVKey, L"HasSetTopBox", hasSetTopBox ? 1 : 0, Failure::Error,
               L"[RegistryInterface::setHasSetTopBox] Unable to set hasSetTopBox registry.");
}

int RegistryInterface::getTunerInput() const { return dwordOr(kTVKey, L"TunerInput", 0); }

void RegistryInterface::setTunerInput(int input) const
{
    writeDWORD(kTVKey, L"TunerInput", static_cast<DWORD>(input), Failure::Error, L"[RegistryInterface::setTunerInput] Unable to set Tuner input.");
}

int RegistryInterface::getTuningChannel() const { return dwordOr(kTVKey, L"TuningChannel", -1); }

void RegistryInterface::setSetTopBoxFeed(int channel) const
{
    writeDWORD(kTVKey, L"TuningChannel", static_cast<DWORD>(channel), Failure::Error,
               L"[RegistryInterface::setSetTopBoxFeed] Unable to set the Tuning Channel registry.");
}

int RegistryInterface::getTVGuideType() const { return dwordOr(kTVKey, L"TVGuideType", 1); }

bool RegistryInterface::isDigitalTunerConfigured() const { return textFlag(kTVKey, L"DigitalTunerConfigured"); }

void RegistryInterface::setDigitalTunerConfigured(bool configured) const
{
    writeFlag(kTVKey, L"DigitalTunerConfigured", configured, Failure::Error,
              L"[RegistryInterface::setDigitalTunerConfigured] Unable to save DigitalTunerConfigured setting.");
}

bool RegistryInterface::isAnalogTunerConfigured() const { return textFlag(kTVKey, L"AnalogTunerConfigured"); }

void RegistryInterface::setAnalogTunerConfigured(bool configured) const
{
    writeFlag(kTVKey, L"AnalogTunerConfigured", configured, Failure::Error,
              L"[RegistryInterface::setAnalogTunerConfigured] Unable to save AnalogTunerConfigured setting.");
}

bool RegistryInterface::hasDigitalTuners() const { return dwordOr(kDevicesKey, L"DigitalTuners", 0) > 0; }

bool RegistryInterface::hasAnalogTuners() const { return dwordOr(kDevicesKey, L"AnalogTuners", 0) > 0; }

bool RegistryInterface::hasTuners() const { return hasDigitalTuners() || hasAnalogTuners(); }

// --- tray icon ---------------------------------------------------------------

bool RegistryInterface::isLeopardStyleMenuIcons() const { return dwordFlag(kTrayIconKey, L"LeopardStyleIcons"); }

void RegistryInterface::enableLeopardStyleMenuIcons(bool enable) const
{
    writeDWORD(kTrayIconKey, L"LeopardStyleIcons", enable ? 1 : 0, Failure::WarningLogOnly,
               L"[RegistryInterface::enableLeopardStyleMenuIcons] Unable to set LeopardStyleIcons setting.");
}

void RegistryInterface::getDefaultFolders(const std::wstring& mediaType, std::vector<std::wstring>& folders) const
{
    std::wstring base;
    // What an installation that wrote no list offers: the user's own folder
    // of the kind. No installer writes the lists here, and a first run
    // without them would offer no folder at all. Documents are offered only
    // when written: they are seldom media.
    const wchar_t* unwritten = nullptr;
    if (mediaType == L"audio") {
        base = L"defaultAudioFolder";
        unwritten = L"%MYMUSIC%";
    } else if (mediaType == L"video") {
        base = L"defaultVideoFolder";
        unwritten = L"%MYVIDEO%";
    } else if (mediaType == L"photo") {
        base = L"defaultPictureFolder";
        unwritten = L"%MYPICTURES%";
    } else if (mediaType == L"document") {
        base = L"defaultDocumentFolder";
    } else {
        throw KivAPIInvalidParameterException();
    }
    // A list written empty stays empty.
    if (unwritten && storedType(kTrayIconKey, base.c_str()) == 0) {
        folders.push_back(resolveFolder(unwritten));
        return;
    }
    for (unsigned n = 0;; ++n) {
        const std::wstring name = n == 0 ? base : base + std::to_wstring(n);
        std::wstring value;
        if (!readText(kTrayIconKey, name.c_str(), value) || value.empty())
            return;
        folders.push_back(resolveFolder(value));
    }
}

// --- Windows edition -----------------------------------------------------------

std::wstring RegistryInterface::productName() const { return textOr(kWindowsVersionKey, L"ProductName", std::wstring()); }

bool RegistryInterface::isVista() const { return contains(productName(), L"Vista"); }

bool RegistryInterface::isVistaPremiumOrUltimate() const
{
    const std::wstring name = productName();
    return contains(name, L"Vista") && (contains(name, L"Premium") || contains(name, L"Ultimate"));
}

bool RegistryInterface::isWindows7() const { return contains(productName(), L"Windows 7"); }

bool RegistryInterface::isWindows7MediaCenterEdition() const
{
    const std::wstring name = productName();
    return contains(name, L"Windows 7") && !contains(name, L"Starter") && !contains(name, L"Home Basic");
}
