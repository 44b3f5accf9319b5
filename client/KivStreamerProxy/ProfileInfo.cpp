#include "kiv/streamerproxy/ProfileInfo.h"

#include "kiv/streamerproxy/MediaTypes.h"

#include "BusValues.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/vek/VUtil.h"

#include <atomic>

#include <cwctype>
#include <mutex>

namespace kiv::streamerproxy {

namespace {

std::mutex g_sessionsLock;
std::map<std::wstring, std::shared_ptr<ProfileInfo>> g_byKey;
std::map<int32_t, std::shared_ptr<ProfileInfo>> g_byId;
int32_t g_lastProfileId = 0;
std::atomic<int> g_live{0};
std::atomic<int> g_made{0};

void copyOrEmpty(VARIANT& to, const VARIANT* from)
{
    if (from)
        VariantCopy(&to, from);
}

// An array of [name, value] pairs into map; a later name replaces an earlier one.
void readPairs(const VARIANT& pairs, std::map<std::wstring, std::wstring>& map)
{
    const LONG count = VUtil::GetArrayLength(pairs);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair, name, value;
        busvalues::element(pairs, i, pair.v);
        busvalues::element(pair.v, 0, name.v);
        busvalues::element(pair.v, 1, value.v);
        VUtil::checkType(name.v, VT_BSTR, L"ProfileInfo: device value name");
        map[busvalues::text(name.v)] = busvalues::text(value.v);
    }
}

void writePairs(VARIANT& out, const std::map<std::wstring, std::wstring>& map)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(map.size()));
    LONG i = 0;
    for (const auto& [name, value] : map) {
        HeldVariant pair;
        busvalues::textArray(pair.v, {name, value});
        VUtil::PutElement_VARIANT(out, i++, pair.v);
    }
}

bool isRawToken(const std::wstring& token) { return !token.empty() && (token[0] == L'M' || token[0] == L'N'); }

} // namespace

std::wstring sessionKeyFor(const std::wstring& session)
{
    if (session.compare(0, 6, L"UPNPAV") == 0)
        return session.substr(0, 16);
    const std::string digest = md5Hex(session);
    std::wstring key;
    for (std::size_t i = 0; i < 16 && i < digest.size(); ++i)
        key += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(digest[i])));
    return key;
}

std::shared_ptr<ProfileInfo> ProfileInfo::registerProfileInfo(const SessionRegistration& registration)
{
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    const int32_t id = ++g_lastProfileId;
    auto session = std::make_shared<ProfileInfo>(registration, id);
    // A session registered again under its key replaces the older record;
    // the older one's id stays valid for URLs already handed out.
    g_byKey[registration.sessionKey] = session;
    g_byId[id] = session;
    return session;
}

std::shared_ptr<ProfileInfo> ProfileInfo::findProfileInfo(const std::wstring& key)
{
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    const auto found = g_byKey.find(key);
    return found == g_byKey.end() ? nullptr : found->second;
}

std::shared_ptr<ProfileInfo> ProfileInfo::findProfileInfoById(int32_t profileId)
{
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    const auto found = g_byId.find(profileId);
    return found == g_byId.end() ? nullptr : found->second;
}

int ProfileInfo::liveCount() { return g_live; }

int ProfileInfo::madeCount() { return g_made; }

ProfileInfo::ProfileInfo(const SessionRegistration& registration, int32_t profileId)
    : m_sessionKey(registration.sessionKey), m_user(registration.user), m_guest(registration.guest),
      m_deviceAddress(registration.deviceAddress), m_text(registration.text), m_number(registration.number),
      m_mediumIndex(registration.mediumIndex), m_timeoutSeconds(registration.timeoutSeconds),
      m_flags(registration.flags), m_keep(registration.keepOtherSessions), m_profileId(profileId),
      m_media(registration.media)
{
    copyOrEmpty(m_profile.v, registration.profile);
    copyOrEmpty(m_alternatives.v, registration.alternatives);
    copyOrEmpty(m_resolved.v, registration.resolved);
    try {
        if (!registration.profile || registration.profile->vt == VT_EMPTY)
            logError(L"ProfileInfo: Empty deviceInfo!");
        else
            readPairs(*registration.profile, m_deviceInfo);
        if (registration.alternatives && registration.alternatives->vt != VT_EMPTY) {
            const LONG count = VUtil::GetArrayLength(*registration.alternatives);
            for (LONG i = 0; i < count; ++i) {
                HeldVariant record;
                busvalues::element(*registration.alternatives, i, record.v);
                std::map<std::wstring, std::wstring> values;
                readPairs(record.v, values);
                m_additionalInfo.push_back(std::move(values));
            }
        }
    } catch (const VekException& error) {
        logError(L"ProfileInfo constructor error: %ls", error.getMessage());
    }
    const int live = ++g_live;
    logDebug(L"ProfileInfo %d / %d", live, ++g_made);
}

ProfileInfo::~ProfileInfo() { --g_live; }

std::wstring ProfileInfo::deviceValue(const std::wstring& name) const
{
    PScopedLock lock(m_deviceLock);
    const auto found = m_deviceInfo.find(name);
    return found == m_deviceInfo.end() ? std::wstring() : found->second;
}

int32_t ProfileInfo::deviceValueInt(const std::wstring& name) const { return busvalues::number(deviceValue(name)); }

void ProfileInfo::setDeviceValue(const std::wstring& name, const std::wstring& value)
{
    PScopedLock lock(m_deviceLock);
    m_deviceInfo[name] = value;
}

void ProfileInfo::deviceInfo(VARIANT& out) const
{
    PScopedLock lock(m_deviceLock);
    try {
        writePairs(out, m_deviceInfo);
    } catch (const VekException& error) {
        logError(L"GetDeviceInfo error: %ls", error.getMessage());
    }
}

void ProfileInfo::additionalDeviceInfo(VARIANT& out) const
{
    PScopedLock lock(m_additionalLock);
    try {
        VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(m_additionalInfo.size()));
        for (std::size_t i = 0; i < m_additionalInfo.size(); ++i) {
            HeldVariant record;
            writePairs(record.v, m_additionalInfo[i]);
            VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), record.v);
        }
    } catch (const VekException& error) {
        logError(L"GetAdditionalDeviceInfo error: %ls", error.getMessage());
    }
}

std::size_t ProfileInfo::additionalInfoCount() const
{
    PScopedLock lock(m_additionalLock);
    return m_additionalInfo.size();
}

void ProfileInfo::setEntries(const std::vector<StreamEntry>& entries)
{
    PScopedLock lock(m_lock);
    m_entries = entries;
}

std::vector<StreamEntry> ProfileInfo::entries() const
{
    PScopedLock lock(m_lock);
    return m_entries;
}

bool ProfileInfo::setEntryToken(std::size_t index, const std::wstring& token)
{
    PScopedLock lock(m_lock);
    if (index >= m_entries.size())
        return false;
    m_entries[index].token = token;
    return true;
}

bool ProfileInfo::fileRegistered(const std::wstring& mediumId) const
{
    PScopedLock lock(m_lock);
    return m_registeredFiles.count(mediumId) != 0;
}

void ProfileInfo::markFileRegistered(const std::wstring& mediumId)
{
    PScopedLock lock(m_lock);
    m_registeredFiles.insert(mediumId);
}

bool ProfileInfo::isLiveMedium(const std::wstring& mediumId) const
{
    PScopedLock lock(m_lock);
    return m_liveMedia.count(mediumId) != 0;
}

void ProfileInfo::markLiveMedium(const std::wstring& mediumId)
{
    PScopedLock lock(m_lock);
    m_liveMedia.insert(mediumId);
}

std::wstring ProfileInfo::mediumOfToken(const std::wstring& token) const
{
    if (isRawToken(token))
        return token.substr(1);
    if (token.empty())
        return std::wstring();
    PScopedLock lock(m_lock);
    for (const StreamEntry& entry : m_entries)
        if (entry.token == token)
            return entry.mediumId;
    return std::wstring();
}

int32_t ProfileInfo::entryValueOfToken(const std::wstring& token) const
{
    if (token.empty() || isRawToken(token))
        return 0;
    PScopedLock lock(m_lock);
    for (const StreamEntry& entry : m_entries)
        if (entry.token == token)
            return entry.durationMs;
    return 0;
}

int32_t ProfileInfo::rateOfMedium(const std::wstring& mediumId) const
{
    PScopedLock lock(m_lock);
    for (const StreamEntry& entry : m_entries)
        if (entry.mediumId == mediumId)
            return entry.kbps;
    return 0;
}

bool ProfileInfo::isSameProfile(const ProfileInfo& other, bool sameId) const
{
    if (&other == this)
        return true;
    if (sameId && other.m_profileId != m_profileId)
        return false;
    {
        PScopedLock mine(m_lock);
        PScopedLock theirs(other.m_lock);
        if (m_entries.size() != other.m_entries.size())
            return false;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].mediumId != other.m_entries[i].mediumId ||
                m_entries[i].description != other.m_entries[i].description)
                return false;
    }
    PScopedLock mine(m_deviceLock);
    PScopedLock theirs(other.m_deviceLock);
    return m_deviceInfo == other.m_deviceInfo;
}

void ProfileInfo::setRoute(const std::wstring& urlHost, uint16_t httpPort, uint16_t rtspPort, int routeFlags)
{
    PScopedLock lock(m_lock);
    m_urlHost = urlHost;
    m_httpPort = httpPort;
    m_rtspPort = rtspPort;
    m_routeFlags = routeFlags;
}

std::wstring ProfileInfo::urlHost() const
{
    PScopedLock lock(m_lock);
    return m_urlHost;
}

uint16_t ProfileInfo::httpPort() const
{
    PScopedLock lock(m_lock);
    return m_httpPort;
}

uint16_t ProfileInfo::rtspPort() const
{
    PScopedLock lock(m_lock);
    return m_rtspPort;
}

int ProfileInfo::routeFlags() const
{
    PScopedLock lock(m_lock);
    return m_routeFlags;
}

void ProfileInfo::setMedia(const std::vector<ProxyMediumInfo>& media)
{
    PScopedLock lock(m_lock);
    m_media = media;
}

std::wstring ProfileInfo::property(const std::wstring& name) const
{
    PScopedLock lock(m_lock);
    const auto found = m_properties.find(name);
    return found == m_properties.end() ? std::wstring() : found->second;
}

bool ProfileInfo::hasProperty(const std::wstring& name) const
{
    PScopedLock lock(m_lock);
    return m_properties.count(name) != 0;
}

void ProfileInfo::setProperty(const std::wstring& name, const std::wstring& value)
{
    PScopedLock lock(m_lock);
    m_properties[name] = value;
}

void ProfileInfo::setComponent(int32_t index, const std::wstring& component)
{
    PScopedLock lock(m_lock);
    m_components[index] = component;
}

} // namespace kiv::streamerproxy
