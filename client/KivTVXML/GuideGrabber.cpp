/*
 * Loads one of two guide grabber libraries at run time and passes calls on to its exports. Public
 * calls take one mutex, do nothing useful without a loaded module, and open the grabber on first
 * use rather than at load time. Calls that may need the account hand over the login data first.
 * The helpers openOnce, signIn, downloadLocked and unload take no lock themselves, because the
 * mutex is not recursive and their callers normally hold it already.
 */
#include "kiv/tvxml/GuideGrabber.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiv::tvxml {

namespace {

const char kGuideFetcher[] = "GuideFetcher";
const char kNullGuideFetcher[] = "NullGuideFetcher";

/// The exports each grabber must have; the null grabber has no Open and Close.
const std::vector<const char*>& requiredExports(const std::string& library)
{
    // Names without a function pointer in this class, such as "Scan" and "getProvider", are
    // required as well, so a library with only part of the interface is refused.
    static const std::vector<const char*> common{
        "Configure", "update", "Scan", "AskAnt", "ShowDialogs", "IsUpdating", "getProvidersList", "setProvider",
        "getProvider", "setLoginInfo", "setChannelList", "getChannelRetrievalStatus", "cancelCurrentUpdate"};
    static const std::vector<const char*> withOpen = [] {
        std::vector<const char*> names{"Open", "Close"};
        names.insert(names.end(), common.begin(), common.end());
        return names;
    }();
    return library == kGuideFetcher ? withOpen : common;
}

} // namespace

GuideGrabber::~GuideGrabber() { unload(); }

// The comparison is exact, including case. An empty setting selects the null grabber silently, an
// unknown one does so with a warning, so the result is a name that load accepts.
std::string GuideGrabber::chooseLibrary(const std::wstring& setting)
{
    const std::string value = platform::wideToUtf8(setting);
    if (value == kGuideFetcher || value == kNullGuideFetcher)
        return value;
    if (!value.empty())
        logWarn(L"KivTVXML: guide.grabber \"%ls\" is not a known grabber, using %s", setting.c_str(),
                kNullGuideFetcher);
    return kNullGuideFetcher;
}

bool GuideGrabber::load(const std::string& binFolder, const std::string& library)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The earlier grabber goes first, whatever happens next: after a failed load no grabber is
    // loaded, not the previous one.
    unload();
    if (library != kGuideFetcher && library != kNullGuideFetcher) {
        logError(L"KivTVXML: no such grabber %s", library.c_str());
        return false;
    }
    // A relative folder would make the library depend on the current directory of the process.
    if (binFolder.empty() || binFolder[0] != '/') {
        logError(L"KivTVXML: the bin folder %s is not absolute, the guide is disabled", binFolder.c_str());
        return false;
    }
    const std::string path = binFolder + "/" + library + ".so";
    // RTLD_NOW makes unresolved functions fail here instead of in a later call; RTLD_LOCAL keeps
    // general names such as "Open" and "update" from resolving symbols of libraries loaded
    // afterwards.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        logError(L"KivTVXML: cannot load %s (%s), the guide is disabled", path.c_str(), why ? why : "");
        return false;
    }
    // All names are checked before any member is set, so a refused library leaves no pointer into
    // unloaded code behind.
    for (const char* name : requiredExports(library)) {
        if (!::dlsym(module, name)) {
            logError(L"KivTVXML: %s lacks the export %s, the guide is disabled", path.c_str(), name);
            ::dlclose(module);
            return false;
        }
    }
    // The target type is taken from the member passed in. dlsym knows only names, so that member's
    // declared signature must match the export exactly.
    auto find = [module](auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(module, name));
    };
    // For the null grabber both pointers stay null from unload, and openOnce and unload test for
    // that.
    if (library == kGuideFetcher) {
        find(m_open, "Open");
        find(m_close, "Close");
    }
    find(m_configure, "Configure");
    find(m_update, "update");
    find(m_setProvider, "setProvider");
    find(m_setLoginInfo, "setLoginInfo");
    find(m_getProvidersList, "getProvidersList");
    find(m_isUpdating, "IsUpdating");
    find(m_getChannelRetrievalStatus, "getChannelRetrievalStatus");
    find(m_cancelCurrentUpdate, "cancelCurrentUpdate");
    find(m_setChannelList, "setChannelList");
    m_module = module;
    m_library = library;
    logInfo(L"KivTVXML: guide grabber %s loaded", path.c_str());
    return true;
}

void GuideGrabber::setAccountSource(AccountSource source)
{
    // The source is later called with this lock held, so it must not call back into a method that
    // locks this object.
    std::lock_guard<std::mutex> lock(m_lock);
    m_accountSource = std::move(source);
}

void GuideGrabber::signIn()
{
    std::wstring login, password;
    // When the source is not asked or gives nothing, the login data of the last success stay in
    // place and are sent again.
    if (m_accountSource && signsIn() && m_accountSource(login, password)) {
        m_login.swap(login);
        m_password.swap(password);
        // After the swap the local string holds the previous password, and that is what gets
        // overwritten.
        std::fill(password.begin(), password.end(), L'\0');
    }
    m_setLoginInfo(m_login, m_password);
}

void GuideGrabber::openOnce()
{
    // The flag is set whatever Open returns, so Open runs at most once per load.
    if (m_open && !m_opened) {
        m_open();
        m_opened = true;
    }
}

int GuideGrabber::downloadLocked(const std::string& type, int days, bool manual, int* configured)
{
    openOnce();
    signIn();
    // Configure may write its default type into the buffer: room for it.
    std::vector<char> buffer(type.begin(), type.end());
    // The added zeros also end the text: "cable" gives a buffer of 21 bytes, an empty type one of
    // 16.
    buffer.resize(type.size() + 16, '\0');
    const int configure = m_configure(buffer.data(), static_cast<int>(buffer.size()));
    if (configured)
        *configured = configure;
    // update receives the text up to the first zero, and so the type that Configure may have
    // written. It runs even when Configure failed, but a Configure error takes precedence in the
    // result.
    const int updated = m_update(buffer.data(), days, manual);
    return configure != 0 ? configure : updated;
}

void GuideGrabber::refreshLineup(const std::string& type, const std::wstring& channelType,
                                 const std::function<ProviderSettings()>& stored, int days)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_module)
        return;
    openOnce();
    signIn();
    // The settings are fetched only once a grabber is known to be there. The callback runs under
    // the lock and must not call this object's locking methods.
    const ProviderSettings settings = stored();
    // The provider has to be set before downloadLocked, so that Configure and update run with it.
    const int provider = m_setProvider(channelType, settings.zip, settings.lineup, settings.providerType);
    int configured = 0;
    const int updated = downloadLocked(type, days, false, &configured);
    logDebug(L"KivTVXML: lineup %s: setProvider %d, Configure %d, update %d", type.c_str(), provider, configured,
             updated);
}

int GuideGrabber::setProvider(const std::wstring& channelType, const std::wstring& zip, const std::wstring& lineup,
                              const std::wstring& providerType)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_module)
        return -1;
    openOnce();
    return m_setProvider(channelType, zip, lineup, providerType);
}

int GuideGrabber::download(const std::string& type, int days, bool manual)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_module ? downloadLocked(type, days, manual) : -1;
}

int GuideGrabber::providers(const std::wstring& channelType, const std::wstring& zip, std::list<std::wstring>& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_module)
        return -1;
    openOnce();
    signIn();
    return m_getProvidersList(channelType, zip, &out);
}

int GuideGrabber::channelRetrievalStatus(const std::string& type, int& progress)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Set before the module test, so the caller has a defined value on every path.
    progress = 0;
    if (!m_module)
        return kNoDownload;
    openOnce();
    return m_getChannelRetrievalStatus(type, &progress);
}

int GuideGrabber::cancelUpdate(const std::string& type)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_module)
        return -1;
    openOnce();
    return m_cancelCurrentUpdate(type);
}

bool GuideGrabber::isUpdating(const std::string& type)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_module)
        return false;
    openOnce();
    int updating = 0;
    // A failed query counts as not updating.
    return m_isUpdating(type, &updating) == 0 && updating != 0;
}

int GuideGrabber::setChannelList(const std::string& type, const std::map<std::wstring, std::wstring>& channels)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_module)
        return -1;
    openOnce();
    // The grabber's setChannelList may run Configure, which needs the token.
    signIn();
    return m_setChannelList(type, channels);
}

void GuideGrabber::unloadNow()
{
    std::lock_guard<std::mutex> lock(m_lock);
    unload();
}

void GuideGrabber::unload()
{
    if (!m_module)
        return;
    // Close must run while the library is still mapped, and only if openOnce opened it.
    if (m_close && m_opened)
        m_close();
    ::dlclose(m_module);
    // A null m_module is what the other methods test. Clearing the rest matters too: a stale
    // m_open would be called after a change to the null grabber. The account source and login data
    // are kept for the next load.
    m_module = nullptr;
    m_library.clear();
    m_opened = false;
    m_open = nullptr;
    m_close = nullptr;
    m_configure = nullptr;
    m_update = nullptr;
    m_setProvider = nullptr;
    m_setLoginInfo = nullptr;
    m_getProvidersList = nullptr;
    m_isUpdating = nullptr;
    m_getChannelRetrievalStatus = nullptr;
    m_cancelCurrentUpdate = nullptr;
    m_setChannelList = nullptr;
}

} // namespace kiv::tvxml
