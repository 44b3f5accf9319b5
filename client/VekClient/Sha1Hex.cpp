#include "kiv/vekclient/Sha1Hex.h"

#include "kiv/platform/Text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace kiv::vekclient {

std::wstring sha1Hex(const std::wstring& text)
{
    std::string bytes = kiv::platform::wideToUtf8(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) == 1;
    wipeSecret(bytes);
    if (!ok || length != 20)
        return L"";
    static const wchar_t* hex = L"0123456789abcdef";
    std::wstring out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    OPENSSL_cleanse(digest, sizeof digest);
    return out;
}

void wipeSecret(std::wstring& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

void wipeSecret(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

} // namespace kiv::vekclient
