#pragma once
// A registered stream session: who registered it, with which stream profile,
// for which media, and the route the registration chose. Sessions live in a
// process-wide table by session key and by the numeric profile id that the
// URLs carry; a handler holds its session through a shared pointer, so a
// registration that replaces it under the same key never frees it under the
// handler's feet.

#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/platform/HeldVariant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kiv::streamerproxy {

/// One medium registered under a session, and the short token its URLs use.
struct StreamEntry {
    std::wstring mediumId;
    std::wstring token;
    bool audio{false};
    std::wstring description;
    int32_t kbps{0};
    int32_t durationMs{0};
};

/// What a registration hands the session table.
struct SessionRegistration {
    std::wstring sessionKey;
    std::wstring user;
    std::wstring guest;
    std::wstring deviceAddress;
    const VARIANT* profile{nullptr};      ///< the profile parameter list as the request gave it
    const VARIANT* alternatives{nullptr}; ///< the alternative profiles
    const VARIANT* resolved{nullptr};     ///< the profile completed from its file
    std::wstring text;
    int32_t number{0};
    int32_t mediumIndex{0};
    int32_t timeoutSeconds{0};
    int32_t flags{0};
    bool keepOtherSessions{false};
    std::vector<ProxyMediumInfo> media;
};

class ProfileInfo {
public:
    /// Route flag bits.
    static constexpr int kDirectRoute = 1;
    static constexpr int kLanRoute = 2;
    /// Session flag bits.
    static constexpr int kTranscodeCheckOff = 1 << 0;
    static constexpr int kNeverFromDisk = 1 << 2;
    static constexpr int kAlwaysFromDisk = 1 << 3;
    static constexpr int kIgnoreSpeed = 1 << 4;

    /// Enters a new session under its key (replacing one of the same key) and
    /// under a new profile id.
    static std::shared_ptr<ProfileInfo> registerProfileInfo(const SessionRegistration& registration);
    /// The session of key; null when none.
    static std::shared_ptr<ProfileInfo> findProfileInfo(const std::wstring& key);
    /// The session of a profile id; null when none.
    static std::shared_ptr<ProfileInfo> findProfileInfoById(int32_t profileId);
    /// Records alive now, and records made since the process started.
    static int liveCount();
    static int madeCount();

    /// Reads the device values from the registration's profile pairs and
    /// one further record from each of its alternative profiles.
    ProfileInfo(const SessionRegistration& registration, int32_t profileId);
    ~ProfileInfo();
    ProfileInfo(const ProfileInfo&) = delete;
    ProfileInfo& operator=(const ProfileInfo&) = delete;

    // Fixed at registration.
    const std::wstring& sessionKey() const { return m_sessionKey; }
    const std::wstring& user() const { return m_user; }
    const std::wstring& guest() const { return m_guest; }
    const std::wstring& deviceAddress() const { return m_deviceAddress; }
    const VARIANT& profile() const { return m_profile.v; }
    const VARIANT& alternatives() const { return m_alternatives.v; }
    const VARIANT& resolvedProfile() const { return m_resolved.v; }
    const std::wstring& text() const { return m_text; }
    int32_t number() const { return m_number; }
    int32_t mediumIndex() const { return m_mediumIndex; }
    int32_t timeoutSeconds() const { return m_timeoutSeconds; }
    int32_t flags() const { return m_flags; }
    bool keepOtherSessions() const { return m_keep; }
    int32_t profileId() const { return m_profileId; }

    // Written by the registration, read by the relays.
    void setRoute(const std::wstring& urlHost, uint16_t httpPort, uint16_t rtspPort, int routeFlags);
    std::wstring urlHost() const;
    uint16_t httpPort() const;
    uint16_t rtspPort() const;
    int routeFlags() const;

    void setMedia(const std::vector<ProxyMediumInfo>& media);

    /// A text property; empty when unset.
    std::wstring property(const std::wstring& name) const;
    bool hasProperty(const std::wstring& name) const;
    void setProperty(const std::wstring& name, const std::wstring& value);

    /// A device value (keys compared exactly); "" when absent.
    std::wstring deviceValue(const std::wstring& name) const;
    /// Its decimal value; 0 when absent or not a number.
    int32_t deviceValueInt(const std::wstring& name) const;
    void setDeviceValue(const std::wstring& name, const std::wstring& value);
    /// The device values as an array of [name, value] pairs in key order.
    void deviceInfo(VARIANT& out) const;
    /// The further records, one array of pairs each, in the order given.
    void additionalDeviceInfo(VARIANT& out) const;
    std::size_t additionalInfoCount() const;

    void setEntries(const std::vector<StreamEntry>& entries);
    std::vector<StreamEntry> entries() const;
    /// Sets entry index's token; false when there is no such entry.
    bool setEntryToken(std::size_t index, const std::wstring& token);
    /// The medium a URL token stands for: "M"/"N" and the medium id, else the
    /// first entry with that token; "" for an empty or unknown token.
    std::wstring mediumOfToken(const std::wstring& token) const;
    /// The duration in ms of the first entry with that token; 0 for "M"/"N",
    /// empty and unknown tokens.
    int32_t entryValueOfToken(const std::wstring& token) const;
    /// The kbps of the first entry of the medium; 0 when none.
    int32_t rateOfMedium(const std::wstring& mediumId) const;
    /// Whether a relay of other may serve this one: the same entries (medium
    /// and description) and the same device values; with sameId, the same id too.
    bool isSameProfile(const ProfileInfo& other, bool sameId) const;

    /// Whether the file of a medium sent from disk was registered with the
    /// RTSP server for this session (at its first play).
    bool fileRegistered(const std::wstring& mediumId) const;
    void markFileRegistered(const std::wstring& mediumId);

    /// Media of the session that a live device feeds (a tuner's channel, a
    /// webcam): one stream of one serves the viewers of every session.
    bool isLiveMedium(const std::wstring& mediumId) const;
    void markLiveMedium(const std::wstring& mediumId);

    /// Records the path component of a medium index ("E%d").
    void setComponent(int32_t index, const std::wstring& component);

private:
    const std::wstring m_sessionKey;
    const std::wstring m_user;
    const std::wstring m_guest;
    const std::wstring m_deviceAddress;
    HeldVariant m_profile;
    HeldVariant m_alternatives;
    HeldVariant m_resolved;
    const std::wstring m_text;
    const int32_t m_number;
    const int32_t m_mediumIndex;
    const int32_t m_timeoutSeconds;
    const int32_t m_flags;
    const bool m_keep;
    const int32_t m_profileId;

    mutable PMutex m_lock;
    std::vector<ProxyMediumInfo> m_media;
    std::wstring m_urlHost;
    uint16_t m_httpPort{0};
    uint16_t m_rtspPort{0};
    int m_routeFlags{0};
    std::map<std::wstring, std::wstring> m_properties;
    std::map<int32_t, std::wstring> m_components;
    std::vector<StreamEntry> m_entries;
    std::set<std::wstring> m_registeredFiles;
    std::set<std::wstring> m_liveMedia;

    mutable PMutex m_deviceLock;
    std::map<std::wstring, std::wstring> m_deviceInfo;
    mutable PMutex m_additionalLock;
    std::vector<std::map<std::wstring, std::wstring>> m_additionalInfo;
};

/// The session key of a session text: a text beginning with "UPNPAV" keeps
/// its first 16 characters; any other becomes the first 16 hexadecimal
/// digits of its MD5 digest, in upper case.
std::wstring sessionKeyFor(const std::wstring& session);

} // namespace kiv::streamerproxy
