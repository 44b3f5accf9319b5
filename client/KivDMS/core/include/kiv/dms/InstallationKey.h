#pragma once
// The installation's own secret: 32 random bytes made the first time the
// media server needs them and kept in the settings store (an owner-only
// file), never logged. What the media server hands players that must stay
// the same across restarts and yet be unguessable (a player profile's
// session name, the tags of its image URLs) is derived from it.

#include <string>

class InstallationKey {
public:
    /// The key kept in the settings store; made and stored when it is
    /// missing or not a key. Throws std::runtime_error when no random bytes
    /// can be had or the store cannot keep a new key.
    static InstallationKey load();

    /// A key of these bytes (for tests).
    explicit InstallationKey(std::string secret);

    /// HMAC-SHA-256 of purpose and text under the key: 32 bytes. The purpose
    /// keeps what is derived for one use from standing for another.
    std::string mac(const std::string& purpose, const std::string& text) const;
    /// The first 16 hexadecimal digits (lower case) of mac.
    std::string tag(const std::string& purpose, const std::string& text) const;

private:
    std::string m_secret;
};
