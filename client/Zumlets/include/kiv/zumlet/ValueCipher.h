#pragma once
// Enciphers the values of widget settings with AES-256-GCM under a random key
// of this installation, kept in the settings folder's ".key" (0600, made
// once). Each value gets a fresh IV and is stored as "v2:" + Base64 of IV,
// cipher text and tag, so a stored value that does not carry the mark or
// does not authenticate is read as a plain value written by hand.

#include <string>

namespace kiv::zumlet {

class ValueCipher {
public:
    /// The key file in folder, created when missing; a key that cannot be
    /// read or made leaves the cipher unusable (encipher fails).
    explicit ValueCipher(const std::string& folder);

    bool usable() const { return m_key.size() == kKeyLength; }
    /// The stored text of value; "" for ""; false when enciphering fails.
    bool encipher(const std::string& value, std::string& stored) const;
    /// The plain value of a stored text (the text itself when it does not decipher).
    std::string decipher(const std::string& stored) const;

    static constexpr std::size_t kKeyLength = 32;
    static constexpr const char* kKeyFileName = ".key";
    static constexpr const char* kMark = "v2:";

private:
    std::string m_key;
};

} // namespace kiv::zumlet
