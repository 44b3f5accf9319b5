#pragma once
// The client API's typed access to the configuration values that the
// launcher, the setup wizard and the control panel share. Every operation
// reads or writes the registry store at the moment of the call through the
// registry accessor (CRegistry) and keeps nothing. Readers never throw: a
// missing value, one of another type or one that cannot be read gives the
// default. Writers throw KivAPIException when the store fails, except
// removeRequireTVSetting and enableLeopardStyleMenuIcons, which only log.
// Text booleans count as true only for the exact text "true", DWORD booleans
// only for 1.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class RegistryInterface {
public:
    RegistryInterface() = default;

    // --- preferences ---------------------------------------------------------
    bool isAutoUpdatesEnabled() const;
    void enableAutoUpdates(bool enable) const;
    /// On unless "app.fileBrowser.enabled" is the text "false".
    bool isFileBrowsingEnabled() const;
    void enableFileBrowsing(bool enable) const;
    /// The local network speed; 0 when unset (digits up to the first other character).
    int getUPnPSpeed() const;
    void setUPnPSpeed(int speed) const;
    /// True when a stream server or a stream proxy that names one is set
    /// (VekClient "streamServer", "streamProxy", "streamProxy2"): only remote
    /// players' streams go through that relay, local ones go directly.
    bool isStreamRelaySet() const;
    bool isStartWhenNotLoggedInEnabled() const;
    void enableStartWhenNotLoggedIn(bool enable) const;
    bool isAutoIndexingEnabled() const;
    void enableAutoIndexing(bool enable) const;
    bool isITunesEnabled() const;
    bool isIPhotoEnabled() const;

    /// True when the Run value "Kiv" is not empty.
    bool isAutoStartEnabled() const;
    /// Enabling stores the launcher's command line with "/background" and adds
    /// the autostart entry; disabling empties the value and removes the entry.
    void setRunKeyAutoStart(bool enable) const;
    /// The same as setRunKeyAutoStart, under the name the GUIs use.
    void setRunAtLogon(bool enable) const { setRunKeyAutoStart(enable); }

    // --- control panel session -------------------------------------------------
    std::wstring getSessionUser() const;
    void setSessionUser(const std::wstring& login) const;
    bool isRememberMe() const;
    void setSessionUserRememberMe(bool rememberMe) const;
    bool isSessionUserAdvanced() const;
    void setSessionUserAdvanced(bool advanced) const;
    /// The caller's encrypted session password, stored and returned as given; never logged.
    std::wstring getEncryptedSessionPassword() const;
    void setEncryptedSessionPassword(const std::wstring& password) const;

    // --- product ---------------------------------------------------------------
    /// What an installer writes, written from where this program runs when
    /// it is missing (no installer runs here, and the setup wizard starts the
    /// system without scripts/launch.sh): "InstallDir", the folder that holds
    /// the program's bin/, and the streaming engine "KivStreamerClientPath"
    /// in that bin/ when it is there. A program outside a bin/ writes nothing.
    void recordInstallationWhenMissing() const;
    void setFirstTime(uint32_t firstTime) const;
    /// Stores the locale of a display name (LanguageManager; "en_US" when
    /// unknown) as "lang"; throws KivAPIException (code -1) when refused.
    void setLanguage(const QString& displayName) const;
    /// -1 when never set.
    int getIRSetupResult() const;
    void setIRSetupResult(int result) const;
    /// Stores 0 under "RequireTVConfig"; a failure is only logged.
    void removeRequireTVSetting() const;
    int getLogLevel() const;
    /// Levels 0 to 5; a higher one throws and writes nothing.
    void setLogLevel(unsigned level) const;
    /// True when the log level is 4 (debug); an unset level reads as 0.
    bool isDebugLogLevel() const { return getLogLevel() == 4; }
    /// Sets the log level to 4 (debug), or back to 3.
    void setDebugLogLevel(bool debug) const { setLogLevel(debug ? 4 : 3); }

    // --- TV set-up ---------------------------------------------------------------
    std::wstring getCountry() const;
    /// Stores the name, then the code; stops at the first failure.
    void setCountry(const std::wstring& name, uint32_t code) const;
    bool hasSetTopBox() const;
    void setHasSetTopBox(bool hasSetTopBox) const;
    int getTunerInput() const;
    void setTunerInput(int input) const;
    /// -1 when never set.
    int getTuningChannel() const;
    void setSetTopBoxFeed(int channel) const;
    /// 1 when never set.
    int getTVGuideType() const;
    bool isDigitalTunerConfigured() const;
    void setDigitalTunerConfigured(bool configured) const;
    bool isAnalogTunerConfigured() const;
    void setAnalogTunerConfigured(bool configured) const;
    bool hasDigitalTuners() const;
    bool hasAnalogTuners() const;
    bool hasTuners() const;

    // --- tray icon ---------------------------------------------------------------
    bool isLeopardStyleMenuIcons() const;
    /// A failure is only logged.
    void enableLeopardStyleMenuIcons(bool enable) const;
    /// Appends the default folders of mediaType ("audio", "video", "photo",
    /// "document") in order up to the first gap, placeholders such as
    /// "%MYMUSIC%" resolved (and created); another media type throws code 1.
    /// An unwritten list of audio, video or photo is the user's Music, Videos
    /// or Pictures folder.
    void getDefaultFolders(const std::wstring& mediaType, std::vector<std::wstring>& folders) const;

    // --- Windows edition (no product name here: all answer false) ---------------
    bool isVista() const;
    bool isVistaPremiumOrUltimate() const;
    bool isWindows7() const;
    bool isWindows7MediaCenterEdition() const;

private:
    std::wstring productName() const;
};
