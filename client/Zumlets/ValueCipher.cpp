/*
 * Enciphers single setting values with AES-256-GCM under a random key kept in a file in the given
 * folder. The constructor reads the key, or creates it and reads it back, and clears m_key when
 * neither works. encipher() turns a value into kMark followed by Base64 text, and decipher()
 * reverses this. Without a key, encipher() refuses any value that is not empty, and decipher()
 * returns its input unchanged.
 */
#include "kiv/zumlet/ValueCipher.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiv::zumlet {

namespace {

constexpr int kIvLength = 12;
constexpr int kTagLength = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool readKey(const std::string& path, std::string& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // The buffer holds one byte more than a key, so a file that is too long is noticed by its
    // length instead of being cut off.
    char buffer[ValueCipher::kKeyLength + 1];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got != static_cast<ssize_t>(ValueCipher::kKeyLength))
        return false;
    key.assign(buffer, ValueCipher::kKeyLength);
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

/// Writes a new key beside path and links it in place, so that a second
/// process never sees a half-written key: the loser of a race reads the
/// winner's key.
bool createKey(const std::string& path)
{
    unsigned char key[ValueCipher::kKeyLength];
    if (RAND_bytes(key, sizeof key) != 1)
        return false;
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, key, sizeof key) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails with EEXIST when path is there, where rename() would replace a key that already
    // enciphers stored values. A key file of the wrong length also counts as raced: it is kept,
    // and the constructor's second readKey() then fails.
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    // errno is looked at before unlink(), which may change it.
    const bool raced = written && !linked && errno == EEXIST;
    ::unlink(temporary.c_str());
    return linked || raced;
}

std::string encodeBase64(const std::vector<unsigned char>& bytes)
{
    // EVP_EncodeBlock also writes a closing zero byte, hence the + 1. For 33 bytes the buffer is 4
    // * 11 + 1 = 45 long, and resize() then cuts the text to the 44 characters reported.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool decodeBase64(const std::string& text, std::vector<unsigned char>& bytes)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    bytes.assign(text.size() / 4 * 3, 0);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return false;
    // EVP_DecodeBlock counts the padding as bytes.
    std::size_t padding = 0;
    // For example, 40 characters ending in one "=" decode to a reported 30 bytes, of which 29 are
    // data.
    for (auto at = text.rbegin(); at != text.rend() && *at == '=' && padding < 2; ++at)
        ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return true;
}

} // namespace

ValueCipher::ValueCipher(const std::string& folder)
{
    const std::string path = folder + "/" + kKeyFileName;
    if (readKey(path, m_key))
        return;
    if (!createKey(path) || !readKey(path, m_key)) {
        m_key.clear();
        logWarn(L"Zumlet settings: no usable key in %ls; values are not written",
                platform::fileNameToWide(path).c_str());
    }
}

bool ValueCipher::encipher(const std::string& value, std::string& stored) const
{
    // An empty value is stored as empty text, which needs no key and so succeeds even when the
    // cipher is not usable.
    if (value.empty()) {
        stored.clear();
        return true;
    }
    if (!usable())
        return false;
    // The layout is IV, ciphertext, tag. GCM does not pad, so "hello" takes 12 + 5 + 16 = 33
    // bytes. decipher() relies on the same order and lengths.
    std::vector<unsigned char> out(kIvLength + value.size() + kTagLength);
    // GCM must not use an IV twice under one key, so every call draws a new one. The same value
    // therefore gives a different stored text each time.
    if (RAND_bytes(out.data(), kIvLength) != 1)
        return false;
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0, last = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(m_key.data());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, out.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data() + kIvLength, &length,
                          reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + kIvLength + length, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                            out.data() + kIvLength + length + last) != 1)
        return false;
    stored = kMark + encodeBase64(out);
    return true;
}

std::string ValueCipher::decipher(const std::string& stored) const
{
    const std::size_t markLength = std::strlen(kMark);
    std::vector<unsigned char> bytes;
    // The order of these tests matters: substr() would throw on text shorter than the mark, but it
    // runs only after the mark has matched. More than 28 bytes are required, so at least one byte
    // of ciphertext is left.
    if (!usable() || stored.compare(0, markLength, kMark) != 0 || !decodeBase64(stored.substr(markLength), bytes) ||
        bytes.size() <= static_cast<std::size_t>(kIvLength + kTagLength))
        return stored;
    // With the 33 bytes of "hello" this gives 33 - 12 - 16 = 5.
    const int cipherLength = static_cast<int>(bytes.size()) - kIvLength - kTagLength;
    std::string plain(static_cast<std::size_t>(cipherLength), '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0, last = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(m_key.data());
    // The tag has to be set before EVP_DecryptFinal_ex, which checks it and fails if the key, the
    // IV or the data differ. Until then the bytes in plain are unverified, so a failure returns
    // stored and drops them.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, bytes.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          bytes.data() + kIvLength, cipherLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength,
                            bytes.data() + kIvLength + cipherLength) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &last) != 1)
        return stored;
    plain.resize(static_cast<std::size_t>(length + last));
    return plain.empty() ? stored : plain;
}

} // namespace kiv::zumlet
