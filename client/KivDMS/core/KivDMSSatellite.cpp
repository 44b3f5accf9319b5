#include "kiv/dms/KivDMSSatellite.h"

#include "kiv/dms/DmsModuleControl.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/Zumlet.h"
#include "kiv/contracts/GetStreamUrl.h"
#include "kiv/contracts/RegisterProfile.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/contracts/SearchMedia.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ListenAddress.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <QObject>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kAny = L"ANY";

std::mutex instanceLock;
boost::weak_ptr<KivDMSSatellite> instance;

std::wstring configValue(const wchar_t* name, const wchar_t* fallback)
{
    std::wstring value;
    if (!CRegistry::getInstance()->getString(kConfigKey, name, value)) return fallback;
    return value;
}

[[noreturn]] void throwHr(const wchar_t* format, LONG hr)
{
    wchar_t message[160];
    std::swprintf(message, 160, format, static_cast<int>(hr), static_cast<unsigned>(hr));
    throw VekInvalidParameterException(message);
}

void element(const VARIANT& array, LONG index, VARIANT& out)
{
    VariantClear(&out);
    VUtil::GetElement_VARIANT(array, index, out);
}

/// Element index of a VARIANT array, which must have type vt (message otherwise).
std::wstring textElement(const VARIANT& array, LONG index, const wchar_t* message)
{
    HeldVariant value;
    element(array, index, value.v);
    VUtil::checkType(value.v, VT_BSTR, message);
    return value.v.bstrVal ? std::wstring(value.v.bstrVal) : std::wstring();
}

/// The elements of a one-dimensional VARIANT array of COUNT (its length),
/// read in place for as long as the view lives.
class ArrayView {
public:
    ArrayView(const VARIANT& array, LONG count) : m_array(count > 0 ? array.parray : nullptr)
    {
        void* data = nullptr;
        if (m_array && (m_array->cDims != 1 || FAILED(SafeArrayAccessData(m_array, &data))))
            throw VekInvalidParameterException(L"SafeArrayGetElement failed in VUtil::GetElement");
        m_data = static_cast<const VARIANT*>(data);
    }
    ~ArrayView()
    {
        if (m_data) SafeArrayUnaccessData(m_array);
    }
    ArrayView(const ArrayView&) = delete;
    ArrayView& operator=(const ArrayView&) = delete;
    const VARIANT& operator[](LONG index) const { return m_data[index]; }

private:
    SAFEARRAY* m_array;
    const VARIANT* m_data{nullptr};
};

/// The elements of an array that CreateVariantArray made, where it holds them.
VARIANT* inPlace(VARIANT& array) { return static_cast<VARIANT*>(array.parray->pvData); }

template <typename Pairs>
void putPairs(VARIANT& list, const Pairs& settings, LONG extra)
{
    VUtil::CreateVariantArray(list, static_cast<LONG>(settings.size()) + extra);
    LONG i = 0;
    for (const auto& [name, value] : settings) VUtil::PutPair(list, i++, name, value);
}

} // namespace

boost::shared_ptr<KivDMSSatellite> KivDMSSatellite::getInstance(DmsModuleControl* owner)
{
    std::lock_guard<std::mutex> guard(instanceLock);
    boost::shared_ptr<KivDMSSatellite> current = instance.lock();
    if (!owner) return current;
    if (!current) {
        current.reset(new KivDMSSatellite(owner));
        instance = current;
    } else if (current->m_owner != owner) {
        throw std::runtime_error("Instance already exists with different DMS");
    }
    return current;
}

KivDMSSatellite::KivDMSSatellite(DmsModuleControl* owner) : m_owner(owner) {}

KivDMSSatellite::~KivDMSSatellite() { Disconnect(); }

LONG KivDMSSatellite::connect()
{
    const std::wstring host = kiv::foundation::directoryHost();
    logInfo(L"Connecting to %ls", host.c_str());
    return Connect(host.c_str(), kName);
}

void KivDMSSatellite::watchServices()
{
    AddServiceAvailabilityListener(L"IsReady");
    AddServiceAvailabilityListener(L"getZumlets");
}

void KivDMSSatellite::DeclareServices()
{
    AddService(L"GetUPnPAVMediaServer", L"",
               new VekSatelliteDelegateMember<KivDMSSatellite>(this, &KivDMSSatellite::getMediaServer));
    AddService(L"SetUPnPAVMediaServer", L"",
               new VekSatelliteDelegateMember<KivDMSSatellite>(this, &KivDMSSatellite::setMediaServer));
    AddService(L"KivMediaPlaylistChanged", L"in: [login, playlist id]",
               new VekSatelliteDelegateMember<KivDMSSatellite>(this, &KivDMSSatellite::libraryChanged));
    AddService(L"KivMediaLibraryChanged", L"in: [write count]",
               new VekSatelliteDelegateMember<KivDMSSatellite>(this, &KivDMSSatellite::libraryChanged));
    AddService(L"AddVekUsers", L"in: [login, ...]",
               new VekSatelliteDelegateMember<KivDMSSatellite>(this, &KivDMSSatellite::accountAdded));
}

int KivDMSSatellite::accountAdded(const wchar_t*, const VARIANT&, VARIANT*)
{
    // The logins sent are not needed: the server's account is the library's first.
    m_owner->accountAdded();
    return 0;
}

int KivDMSSatellite::libraryChanged(const wchar_t*, const VARIANT&, VARIANT*)
{
    // The notice's arguments are not needed: every kept listing goes.
    UpnpBrowseSearch::dropListings();
    m_owner->libraryChanged();
    return 0;
}

int KivDMSSatellite::getMediaServer(const wchar_t*, const VARIANT&, VARIANT* result)
{
    VariantClear(result);
    VUtil::CreateVariantArray(*result, 1);
    VUtil::PutElement_bool(*result, 0, m_owner->isEnabled());
    return 0;
}

int KivDMSSatellite::setMediaServer(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 1, true, L"SetUPnPAVMediaServer: invalid parameter");
    HeldVariant value;
    element(parameters, 0, value.v);
    VUtil::checkType(value.v, VT_BOOL, L"SetUPnPAVMediaServer: invalid bool");
    // Only VARIANT_TRUE (all bits set) means on.
    m_owner->setEnabled(value.v.boolVal == VARIANT_TRUE);
    return 0;
}

void KivDMSSatellite::ask(const wchar_t* service, const VARIANT& input, VARIANT& output, VARIANT& codes,
                          const wchar_t* hrMessage)
{
    const LONG hr = Request(kAny, service, input, &output, VEK_NOFLAGS, &codes);
    if (hr < 0) throwHr(hrMessage, hr);
}

std::wstring KivDMSSatellite::getLogin()
{
    {
        PScopedLock guard(&m_credentialsLock);
        if (!m_login.empty()) return m_login;
    }
    HeldVariant input, output, codes;
    try {
        ask(L"ListAccountInfo", input.v, output.v, codes.v, L"getLogin: hr = %d (0x%x)");
        VUtil::CheckSingleRetcode(codes.v, L"");
        // Only the first account is used.
        AccountInfoAnswer::Errors errors;
        errors.list = L"getLogin: invalid response";
        errors.account = L"getLogin: invalid user";
        errors.login = L"getLogin: invalid login";
        errors.password = L"getLogin: invalid password";
        bool found = false;
        AccountInfoAnswer::visit(
            output.v,
            [&](const AccountInfoAnswer::Account& account) {
                PScopedLock guard(&m_credentialsLock);
                m_login = account.login;
                m_password = account.password;
                found = true;
                return false;
            },
            errors);
        if (!found)
            throw VekInvalidParameterException(errors.list);
        PScopedLock guard(&m_credentialsLock);
        return m_login;
    } catch (const VekException& e) {
        // The messages name positions and types, never a value.
        logDebug(L"Failed to get login: %ls", e.getMessage());
        PScopedLock guard(&m_credentialsLock);
        return m_login;
    }
}

std::wstring KivDMSSatellite::getPassword()
{
    bool empty;
    {
        PScopedLock guard(&m_credentialsLock);
        empty = m_login.empty();
    }
    if (empty) getLogin();
    PScopedLock guard(&m_credentialsLock);
    return m_password;
}

const InstallationKey& KivDMSSatellite::installationKey()
{
    // A failed load throws out of call_once and is tried again next time.
    std::call_once(m_keyLoaded, [this] { m_key = std::make_unique<const InstallationKey>(InstallationKey::load()); });
    return *m_key;
}

std::wstring KivDMSSatellite::profileName(const InstallationKey& key, const DeviceInfo* profile)
{
    // Everything that the registration sends of the profile, one value a
    // line: another profile is another session.
    std::string text;
    if (profile) {
        text = wideToUtf8(profile->userAgent) + '\n';
        auto add = [&text](const DeviceInfo::Settings& settings) {
            for (const auto& [name, value] : settings) text += wideToUtf8(name) + '=' + wideToUtf8(value) + '\n';
            text += '\n';
        };
        add(profile->profile);
        for (const DeviceInfo::Settings& extra : profile->additionalProfiles) add(extra);
    }
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::wstring name = L"UPNPAV";
    for (int round = 0; name.size() < 16; ++round) {
        for (unsigned char b : key.mac("profile name " + std::to_string(round), text)) {
            // 252 = 7 × 36: taking only bytes below it keeps every character equally likely.
            if (b < 252 && name.size() < 16) name += static_cast<wchar_t>(kAlphabet[b % 36]);
        }
    }
    return name;
}

std::wstring KivDMSSatellite::registerProfile(const boost::shared_ptr<DeviceInfo>& profile)
{
    PScopedLock guard(&m_lock);
    auto known = m_profileNames.find(profile);
    if (known != m_profileNames.end()) return known->second;
    try {
        const std::wstring name = profileName(installationKey(), profile.get());
        const std::wstring login = getLogin();
        kiv::contracts::RegisterProfileRequest request;
        request.login = login;
        request.sessionName = name;
        request.deviceAddress = L"127.0.0.1";
        HeldVariant settings, additional;
        const DeviceInfo::Settings streamSettings = profile ? profile->getProfile() : DeviceInfo::Settings();
        putPairs(settings.v, streamSettings, 1);
        VUtil::PutPair(settings.v, static_cast<LONG>(streamSettings.size()), L"bitrate",
                       configValue(L"kiv.streaming.localnetworkspeed", L"1500"));
        request.profile = kiv::contracts::WireValue::takeOver(settings.v);
        request.timeoutSeconds = 1800;
        request.flags = 1;
        const std::vector<DeviceInfo::Settings> extra =
            profile ? profile->getAdditionalProfiles() : std::vector<DeviceInfo::Settings>();
        VUtil::CreateVariantArray(additional.v, static_cast<LONG>(extra.size()));
        for (std::size_t i = 0; i < extra.size(); ++i) {
            HeldVariant one;
            putPairs(one.v, extra[i], 0);
            VUtil::PutElement_VARIANT(additional.v, static_cast<LONG>(i), one.v);
        }
        request.alternatives = kiv::contracts::WireValue::takeOver(additional.v);
        request.keepOtherSessions = true;
        HeldVariant input, output, codes;
        kiv::contracts::encode(request, input.v);
        ask(L"RegisterProfile", input.v, output.v, codes.v, L"registerProfile: hr = %d (0x%x)");
        VUtil::CheckSingleRetcode(codes.v, L"");
        // A session of nobody finds no media: made again once the account exists.
        if (!login.empty()) m_profileNames[profile] = name;
        return name;
    } catch (const VekException& e) {
        logDebug(L"Failed to register profile: %ls", e.getMessage());
        return std::wstring();
    } catch (const std::runtime_error& e) {
        logWarn(L"Failed to register profile: %s", e.what());
        return std::wstring();
    }
}

std::map<std::wstring, StreamInfo> KivDMSSatellite::getStreamUrl(const boost::shared_ptr<DeviceInfo>& profile,
                                                                 const std::vector<std::wstring>& ids,
                                                                 const std::vector<std::wstring>& mediaTypes,
                                                                 const std::vector<StreamFacts>& facts)
{
    std::map<std::wstring, StreamInfo> streams;
    const std::wstring name = registerProfile(profile);
    if (name.empty()) return streams;
    try {
        kiv::contracts::GetStreamUrlRequest request;
        request.sessionKey = name;
        request.listKind = L"MediumIdList";
        // The entries name the page's texts and facts, not copies of them:
        // the list's encode makes each where the request holds it.
        std::vector<kiv::contracts::MediumListEntry> entries(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            kiv::contracts::MediumListEntry& entry = entries[i];
            if (ids[i].find(L"://") == std::wstring::npos) {
                entry.mediumId = ids[i];
                if (i < facts.size()) entry.facts = &facts[i];
            } else {
                if (i >= mediaTypes.size()) throw VekInvalidParameterException(L"getStreamUrl: no media type");
                entry.url = ids[i];
                entry.mediaType = mediaTypes[i];
            }
        }
        kiv::contracts::encode(entries, request.list.edit());
        HeldVariant input, output, codes;
        kiv::contracts::encode(std::move(request), input.v);
        ask(L"GetStreamURL", input.v, output.v, codes.v, L"getStreamUrl: hr = %d (0x%x)");
        VUtil::CheckSingleRetcode(codes.v, L"");
        // The answer is read where the reply holds it: a page's URLs are
        // not copied array by array before their texts are.
        const ArrayView replies(output.v,
                                VUtil::checkArrayType(output.v, VT_VARIANT, 1, true, L"getStreamUrl: invalid response"));
        kiv::contracts::GetStreamUrlAnswer answer;
        kiv::contracts::decode(replies[0], ids.size(), answer);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            StreamInfo& info = streams[ids[i]];
            info.url = std::move(answer.streams[i].url);
            info.bitrate = answer.streams[i].kbps;
        }
    } catch (const VekException& e) {
        logDebug(L"Failed to get stream URLs: %ls", e.getMessage());
    }
    return streams;
}

void KivDMSSatellite::getImage(boost::shared_ptr<Bytes>& bytes, const std::wstring& mediumId, int32_t width,
                               int32_t height, const std::wstring& format, bool flag)
{
    HeldVariant input, output, codes, answer, picture;
    VUtil::CreateVariantArray(input.v, 12);
    VUtil::PutElement_wstring(input.v, 0, getLogin());
    VUtil::PutElement_wstring(input.v, 1, mediumId);
    VUtil::PutElement_long(input.v, 2, width);
    VUtil::PutElement_long(input.v, 3, height);
    VUtil::PutElement_long(input.v, 4, 0);
    VUtil::PutElement_long(input.v, 5, flag ? 1 : 0);
    VUtil::PutElement_long(input.v, 7, 0);
    VUtil::PutElement_long(input.v, 9, 0);
    VUtil::PutElement_long(input.v, 10, 0);
    VUtil::PutElement_wstring(input.v, 11, format);
    ask(L"Resize Image And Get Bytes From Id", input.v, output.v, codes.v, L"getImage: hr = %d (0x%x)");
    const LONG code = VUtil::GetSingleRetcode(codes.v);
    if (code == 404) {
        bytes.reset();
        return;
    }
    if (code != 0) throwHr(L"getImage: retcode = %d (0x%x)", code);
    element(output.v, 0, answer.v);
    VUtil::checkArrayType(answer.v, VT_VARIANT, 2, true, L"getImage: invalid response");
    element(answer.v, 1, picture.v);
    VUtil::checkType(picture.v, VT_ARRAY | VT_UI1, L"getImage: invalid response");
    auto block = boost::shared_ptr<Bytes>(new Bytes(static_cast<std::size_t>(VUtil::GetArrayLength(picture.v))));
    if (!block->empty()) VUtil::GetBinaryData(picture.v, block->data(), 0, static_cast<unsigned>(block->size()));
    bytes = block;
}

void KivDMSSatellite::executeSearch(const SearchQuery& query, SearchResult& result)
{
    HeldVariant input, output, codes;
    kiv::contracts::SearchMediaRequest request;
    request.login = getLogin();
    request.query = query.q;
    request.fields = query.fields;
    request.groupBy = query.groupBy.substr(0, query.groupBy.find(L','));
    request.sortBy = query.sortBy;
    request.start = query.start;
    request.count = query.count;
    kiv::contracts::encode(request, input.v);
    ask(L"SearchMedia", input.v, output.v, codes.v, L"executeSearch: hr = %d (0x%x)");
    VUtil::CheckSingleRetcode(codes.v, L"SearchMedia");
    // The answer's lists are taken over from the reply, not copied: a
    // listing's records are thousands of texts, copied only into the items.
    VUtil::checkArrayType(output.v, VT_VARIANT, 1, true, L"SearchMedia: invalid response");
    kiv::contracts::SearchMediaAnswer answer;
    kiv::contracts::decode(inPlace(output.v)[0], answer);
    result.itemCount = answer.itemTotal;
    if (!answer.groupTotal) throw VekInvalidParameterException(L"SearchMedia: invalid groupCount");
    result.groupCount = *answer.groupTotal;

    const VARIANT& groups = answer.groups.get();
    const VARIANT& names = answer.fieldNames.get();
    const VARIANT& items = answer.items.get();
    if (groups.vt == (VT_ARRAY | VT_VARIANT)) {
        const LONG n = VUtil::GetArrayLength(groups);
        result.groups.reserve(result.groups.size() + static_cast<std::size_t>(n));
        std::wstring field;
        const ArrayView rows(groups, n);
        for (LONG i = 0; i < n; ++i) {
            // Read where the answer holds it; only the first group's field is
            // checked, and it names the field of them all.
            kiv::contracts::SearchMediaGroup row;
            kiv::contracts::decode(rows[i], i == 0, row);
            if (i == 0) field = row.field;
            SearchGroup group;
            group.field = field;
            group.value = std::move(row.value);
            group.itemCount = row.itemCount;
            group.title = std::move(row.title);
            result.groups.push_back(group);
        }
    }
    // The names are shared by every item, which keeps only its values; the
    // two names the type fix-up reads are there for every item too.
    auto fieldNames = std::make_shared<SearchProperties::Names>();
    if (names.vt == (VT_ARRAY | VT_VARIANT)) {
        const LONG n = VUtil::GetArrayLength(names);
        for (LONG j = 0; j < n; ++j) fieldNames->push_back(textElement(names, j, L"SearchMedia: invalid fieldName"));
    }
    const LONG answered = static_cast<LONG>(fieldNames->size());
    for (const wchar_t* needed : {L"mediaType", L"mediumId"})
        if (std::find(fieldNames->begin(), fieldNames->end(), needed) == fieldNames->end())
            fieldNames->push_back(needed);
    const std::shared_ptr<const SearchProperties::Names> shared = fieldNames;
    // The library leaves the item list empty (VT_EMPTY) when no item matches,
    // as its other callers expect: that is a listing of no items.
    // The refusal's text keeps its older reader's name: the texts of a
    // malformed answer are matched as they stand.
    const LONG count = items.vt == VT_EMPTY
                           ? 0
                           : VUtil::checkArrayType(items, VT_VARIANT, 0, true, L"parseRegisterSearch: invalid itemList");
    result.items.reserve(result.items.size() + static_cast<std::size_t>(count));
    const ArrayView entries(items, count);
    for (LONG k = 0; k < count; ++k) {
        const VARIANT& entry = entries[k];
        SearchItem item{SearchProperties(shared), {}};
        if (entry.vt == (VT_ARRAY | VT_VARIANT)) {
            const LONG values = std::min(VUtil::GetArrayLength(entry), answered);
            const ArrayView fields(entry, values);
            for (LONG j = 0; j < values; ++j) {
                const VARIANT& value = fields[j];
                if (value.vt == VT_BSTR) {
                    // A name already there keeps its first value.
                    item.properties.setAt(static_cast<std::size_t>(j), value.bstrVal);
                } else if (value.vt == (VT_ARRAY | VT_VARIANT) && (*shared)[j] == L"tags") {
                    const LONG tags = VUtil::GetArrayLength(value);
                    const ArrayView tagValues(value, tags);
                    for (LONG t = 0; t < tags; ++t) {
                        const VARIANT& tag = tagValues[t];
                        if (tag.vt == VT_BSTR) item.tags.push_back(tag.bstrVal ? tag.bstrVal : L"");
                    }
                }
            }
        }
        std::wstring& mediaType = item.properties[L"mediaType"];
        if (mediaType.empty()) {
            const std::wstring& id = item.properties.value(L"mediumId");
            mediaType = id.find(L"/image.") != std::wstring::npos ? L"photo" : L"video";
        }
        result.items.push_back(std::move(item));
    }
}

void KivDMSSatellite::displayTrayMessage(const std::wstring& text)
{
    try {
        HeldVariant input, output, codes;
        VUtil::CreateVariantArray(input.v, 2);
        VUtil::PutElement_wstring(input.v, 0, QObject::tr("Media Server").toStdWString());
        VUtil::PutElement_wstring(input.v, 1, text);
        ask(L"Display Tray Icon Balloon Tip", input.v, output.v, codes.v, L"displayTrayMessage: hr = %d (0x%x)");
        VUtil::CheckSingleRetcode(codes.v, L"displayTrayMessage");
    } catch (const VekInvalidParameterException& e) {
        if (isWarnLogEnabled()) logWarn(L"%ls", e.getMessage());
    }
}

std::vector<std::wstring> KivDMSSatellite::getZumlets()
{
    std::vector<std::wstring> zumlets;
    try {
        std::wstring login;
        {
            PScopedLock guard(&m_credentialsLock);
            login = m_login;
        }
        HeldVariant input, output, codes, answer;
        VUtil::CreateArray(input.v, VT_BSTR, 1);
        VUtil::PutElement_wstring(input.v, 0, login);
        ask(L"getZumlets", input.v, output.v, codes.v, L"getZumlets: hr = %d (0x%x)");
        VUtil::CheckSingleRetcode(codes.v, L"getZumlets");
        element(output.v, 0, answer.v);
        const LONG n = VUtil::checkArrayType(answer.v, VT_VARIANT, 0, true, L"getZumlets: invalid response");
        for (LONG i = 0; i < n; ++i) {
            HeldVariant zumlet;
            element(answer.v, i, zumlet.v);
            VUtil::checkArrayType(zumlet.v, VT_BSTR, 4, L"getZumlets: invalid zumlet");
            std::wstring description;
            VUtil::GetElement_BSTR(zumlet.v, 3, description);
            zumlets.push_back(description);
        }
    } catch (const VekInvalidParameterException& e) {
        logWarn(L"%ls", e.getMessage());
    }
    return zumlets;
}

std::wstring KivDMSSatellite::getZumletContent(const std::wstring& zumletId, const std::wstring& url)
{
    try {
        std::wstring login;
        {
            PScopedLock guard(&m_credentialsLock);
            login = m_login;
        }
        HeldVariant input, output, codes, answer;
        VUtil::CreateArray(input.v, VT_BSTR, 3);
        VUtil::PutElement_wstring(input.v, 0, login);
        VUtil::PutElement_wstring(input.v, 1, zumletId);
        VUtil::PutElement_wstring(input.v, 2, url);
        ask(L"getZumletContent", input.v, output.v, codes.v, L"getZumletContent: hr = %d (0x%x)");
        VUtil::CheckSingleRetcode(codes.v, L"getZumletContent");
        element(output.v, 0, answer.v);
        VUtil::checkArrayType(answer.v, VT_BSTR, 1, L"getZumletContent: invalid response");
        std::wstring page;
        VUtil::GetElement_BSTR(answer.v, 0, page);
        return page;
    } catch (const VekInvalidParameterException& e) {
        logWarn(L"%ls", e.getMessage());
        return std::wstring();
    }
}

void KivDMSSatellite::setContentDirectory(const boost::shared_ptr<UpnpContentDirectory>& directory)
{
    m_contentDirectory = directory;
    if (directory && m_zumletsAvailable.load()) addZumletMenus(directory);
}

void KivDMSSatellite::addZumletMenus(const boost::shared_ptr<UpnpContentDirectory>& directory)
{
    std::vector<boost::shared_ptr<Zumlet>> zumlets;
    for (const auto& description : getZumlets()) zumlets.push_back(boost::make_shared<Zumlet>(description));
    directory->addZumletMenus(zumlets);
}

void KivDMSSatellite::OnServiceAvailabilityChanged(const wchar_t* satellite, const wchar_t* service, int available)
{
    if (!service) return;
    if (equalsNoCaseInLocale(service, L"IsReady")) {
        if (!satellite || !equalsNoCaseInLocale(satellite, L"KivMediaV2")) return;
        // A library that went or came back may hold other media.
        UpnpBrowseSearch::dropListings();
        if (available != 1) return;
        // A running device's players learn of it as of any change.
        m_owner->libraryChanged();
        m_owner->startDevice();
    } else if (equalsNoCaseInLocale(service, L"getZumlets")) {
        m_zumletsAvailable.store(available == 1);
        if (available != 1) return;
        if (const boost::shared_ptr<UpnpContentDirectory> directory = m_contentDirectory.lock())
            addZumletMenus(directory);
    }
}
