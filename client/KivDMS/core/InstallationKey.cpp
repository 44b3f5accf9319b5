#include "kiv/dms/InstallationKey.h"

#include "kiv/foundation/CRegistry.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/random.h>

#include <stdexcept>

namespace {

const wchar_t* const kKey = L"Software\\Dorvane\\Kiv\\KivDMS";
const wchar_t* const kName = L"InstallationKey";
constexpr std::size_t kBytes = 32;

std::wstring toHex(const std::string& bytes)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

bool fromHex(const std::wstring& text, std::string& bytes)
{
    if (text.size() != 2 * kBytes) return false;
    auto value = [](wchar_t c) {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
    }
    bytes = out;
    return true;
}

} // namespace

InstallationKey InstallationKey::load()
{
    std::wstring stored;
    std::string secret;
    if (readRegistryString(kKey, kName, stored) && fromHex(stored, secret)) return InstallationKey(secret);
    secret.resize(kBytes);
    if (getrandom(secret.data(), kBytes, 0) != static_cast<ssize_t>(kBytes))
        throw std::runtime_error("no random bytes for the installation key");
    if (!writeRegistryString(kKey, kName, toHex(secret)))
        throw std::runtime_error("the settings store cannot keep the installation key");
    return InstallationKey(secret);
}

InstallationKey::InstallationKey(std::string secret) : m_secret(std::move(secret)) {}

std::string InstallationKey::mac(const std::string& purpose, const std::string& text) const
{
    // The purpose ends at its first zero byte, so no text can move it.
    const std::string message = purpose + '\0' + text;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length))
        throw std::runtime_error("HMAC-SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string InstallationKey::tag(const std::string& purpose, const std::string& text) const
{
    static const char digits[] = "0123456789abcdef";
    const std::string bytes = mac(purpose, text);
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out += digits[static_cast<unsigned char>(bytes[i]) >> 4];
        out += digits[static_cast<unsigned char>(bytes[i]) & 0xF];
    }
    return out;
}
