#pragma once
// The media server's endpoint on the bus ("KivDMS"): the two services that
// switch the media server on and off, the library's change notice, and a typed call for every request the
// media server makes of other modules (the account, stream profiles and
// URLs, library searches, pictures, tray messages, widgets). One per process.
//
// Replies are checked for type and length at every level; a failed check or
// a failed request throws VekInvalidParameterException inside, and each
// operation either passes it on or answers empty, as documented below.

#include "kiv/dms/DeviceInfo.h"
#include "kiv/dms/InstallationKey.h"
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/SearchResult.h"
#include "kiv/dms/StreamInfo.h"
#include "kiv/dms/UpnpImageSource.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/vek/VekSatellite.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DmsModuleControl;
class UpnpContentDirectory;

class KivDMSSatellite : public VekSatellite, public UpnpImageSource {
public:
    static constexpr const wchar_t* kName = L"KivDMS";

    /// Without an owner: the instance, or empty. With one: creates the
    /// instance, or returns it when it belongs to that owner; another owner
    /// throws std::runtime_error.
    static boost::shared_ptr<KivDMSSatellite> getInstance(DmsModuleControl* owner = nullptr);

    ~KivDMSSatellite() override;

    /// Connects as "KivDMS" to the directory host of "vekDirectory.host".
    LONG connect();
    /// Watches "IsReady" and "getZumlets".
    void watchServices();

    /// The first account's login; empty (logged at DEBUG) when it cannot be read.
    std::wstring getLogin();
    std::wstring getPassword();
    /// The stream-profile name registered for profile; empty on failure (not kept).
    std::wstring registerProfile(const boost::shared_ptr<DeviceInfo>& profile);
    /// id → stream, one request for all ids; empty on failure. A local id
    /// whose facts are given carries them ([id, "", "", "", pairs]), so the
    /// stream proxy does not ask the library for them again.
    std::map<std::wstring, StreamInfo> getStreamUrl(const boost::shared_ptr<DeviceInfo>& profile,
                                                    const std::vector<std::wstring>& ids,
                                                    const std::vector<std::wstring>& mediaTypes,
                                                    const std::vector<StreamFacts>& facts = {});
    /// Throws on a failed request or a malformed reply.
    void executeSearch(const SearchQuery& query, SearchResult& result);
    /// 404 leaves bytes empty; other failures throw.
    void getImage(boost::shared_ptr<Bytes>& bytes, const std::wstring& mediumId, int32_t width, int32_t height,
                  const std::wstring& format, bool flag) override;
    void displayTrayMessage(const std::wstring& text);
    /// The widgets' description XML, in reply order (those read before a failure).
    std::vector<std::wstring> getZumlets();
    /// The widget page as XML; empty on failure.
    std::wstring getZumletContent(const std::wstring& zumletId, const std::wstring& url);
    /// Keeps a weak reference; while the widget runtime is there, its
    /// widgets' menus are hung into the directory's tree at once (and again
    /// each time the runtime comes back).
    void setContentDirectory(const boost::shared_ptr<UpnpContentDirectory>& directory);
    bool areZumletsAvailable() const { return m_zumletsAvailable.load(); }

    /// The session name of a player profile: "UPNPAV" and ten characters of
    /// [0-9A-Z] drawn from the key's MAC of the profile, so that one
    /// profile keeps its name (and its players' URLs) across restarts while
    /// nobody without the key can guess it.
    static std::wstring profileName(const InstallationKey& key, const DeviceInfo* profile);
    /// The installation key, loaded from the settings store on first use.
    /// Throws std::runtime_error when it can be neither read nor made.
    const InstallationKey& installationKey();

protected:
    void DeclareServices() override;
    void OnServiceAvailabilityChanged(const wchar_t* satellite, const wchar_t* service, int available) override;

private:
    explicit KivDMSSatellite(DmsModuleControl* owner);
    int getMediaServer(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setMediaServer(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// The library's notice of a new account, handed to the module.
    int accountAdded(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// The library's change notice: kept listings are stale.
    int libraryChanged(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    void addZumletMenus(const boost::shared_ptr<UpnpContentDirectory>& directory);
    /// A synchronous request to "ANY"; a negative result throws with hrMessage.
    void ask(const wchar_t* service, const VARIANT& input, VARIANT& output, VARIANT& codes, const wchar_t* hrMessage);

    DmsModuleControl* const m_owner;
    boost::weak_ptr<UpnpContentDirectory> m_contentDirectory;
    std::wstring m_login;
    std::wstring m_password;
    std::atomic<bool> m_zumletsAvailable{false};
    PMutex m_credentialsLock;
    PMutex m_lock;
    std::map<boost::shared_ptr<DeviceInfo>, std::wstring> m_profileNames;
    std::once_flag m_keyLoaded;
    std::unique_ptr<const InstallationKey> m_key;
};
