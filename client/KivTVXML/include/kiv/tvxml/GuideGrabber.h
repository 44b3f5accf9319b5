#pragma once
// The guide grabber library that the TV-guide module drives: "GuideFetcher.so"
// or "NullGuideFetcher.so", named by the setting "guide.grabber" and loaded
// from the installation's bin folder by absolute path only. Every export is
// looked up; a library that lacks one is not used. Calls into the library
// are made one at a time (the start-up worker and the bus threads share it):
// the grabbers keep their update threads and files without a lock of their own.

#include "kiv/guide/GuideGrabberTypes.h"
#include "kiv/tvxml/ProviderSettings.h"

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace kiv::tvxml {

class GuideGrabber {
public:
    GuideGrabber() = default;
    /// Calls Close when the grabber has one and was opened, then unloads it.
    ~GuideGrabber();
    GuideGrabber(const GuideGrabber&) = delete;
    GuideGrabber& operator=(const GuideGrabber&) = delete;

    /// Days of programmes that each update asks for.
    static constexpr int kGuideDays = 7;
    /// The answer of the status export when no download is known.
    static constexpr int kNoDownload = 404;

    /// The library name for a setting value: "GuideFetcher" or
    /// "NullGuideFetcher"; anything else (also an empty value) gives
    /// "NullGuideFetcher", with a WARN for a value that is not empty.
    static std::string chooseLibrary(const std::wstring& setting);
    /// Loads binFolder/<library>.so; false (with an ERROR line) when the
    /// folder is not absolute, the file does not load or an export is missing.
    bool load(const std::string& binFolder, const std::string& library);
    /// The library that was loaded ("" before).
    const std::string& library() const { return m_library; }
    bool loaded() const { return m_module != nullptr; }

    /// Where the account comes from: asked before every setLoginInfo, so that
    /// an account added or a password changed meanwhile is the one handed
    /// on; false (no answer) keeps the account held. The login and password
    /// are handed on, never logged.
    using AccountSource = std::function<bool(std::wstring& login, std::wstring& password)>;
    void setAccountSource(AccountSource source);
    /// True for the grabber that signs in to the web API (the null grabber takes no account).
    bool signsIn() const { return m_library == "GuideFetcher"; }

    /// Drives one lineup in the fixed order: Open (once, when the library
    /// has it), setLoginInfo, setProvider with the provider stored, Configure,
    /// update. The provider is read under the lock that setProvider takes,
    /// so that one the user sets meanwhile is never replaced by older settings.
    void refreshLineup(const std::string& type, const std::wstring& channelType,
                       const std::function<ProviderSettings()>& stored, int days);

    // The exports behind the TV-setup services: the export's result, -1
    // when no grabber is loaded (the status: kNoDownload).

    /// setProvider with the channel type as the caller names it.
    int setProvider(const std::wstring& channelType, const std::wstring& zip, const std::wstring& lineup,
                    const std::wstring& providerType);
    /// setLoginInfo, Configure, update: the first result that is not 0.
    int download(const std::string& type, int days, bool manual);
    /// setLoginInfo, getProvidersList: three texts per provider.
    int providers(const std::wstring& channelType, const std::wstring& zip, std::list<std::wstring>& out);
    int channelRetrievalStatus(const std::string& type, int& progress);
    int cancelUpdate(const std::string& type);
    /// False also when no grabber is loaded or the export fails.
    bool isUpdating(const std::string& type);
    int setChannelList(const std::string& type, const std::map<std::wstring, std::wstring>& channels);

    /// Close (when opened) and unload; nothing when none is loaded.
    void unloadNow();

private:
    void unload();
    /// Open once, for the library that has it; under m_lock.
    void openOnce();
    /// The account from the source, then setLoginInfo; under m_lock.
    void signIn();
    /// setLoginInfo, Configure, update; under m_lock.
    int downloadLocked(const std::string& type, int days, bool manual, int* configured = nullptr);

    std::mutex m_lock;
    void* m_module{nullptr};
    std::string m_library;
    bool m_opened{false};
    std::wstring m_login, m_password;
    AccountSource m_accountSource;
    guide::OpenFn m_open{nullptr};
    guide::CloseFn m_close{nullptr};
    guide::ConfigureFn m_configure{nullptr};
    guide::UpdateFn m_update{nullptr};
    guide::SetProviderFn m_setProvider{nullptr};
    guide::SetLoginInfoFn m_setLoginInfo{nullptr};
    guide::GetProvidersListFn m_getProvidersList{nullptr};
    guide::IsUpdatingFn m_isUpdating{nullptr};
    guide::GetChannelRetrievalStatusFn m_getChannelRetrievalStatus{nullptr};
    guide::CancelCurrentUpdateFn m_cancelCurrentUpdate{nullptr};
    guide::SetChannelListFn m_setChannelList{nullptr};
};

} // namespace kiv::tvxml
