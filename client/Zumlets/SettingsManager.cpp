/*
 * Keeps one widget's settings as names and values, plain in memory and enciphered in a file named
 * after the widget id. The constructor reads that file and deciphers its values into m_values,
 * from which read() answers. write() changes m_values first, then enciphers the value into m_file
 * and has save() rewrite the whole file. An invalid id or a folder that cannot be had leaves
 * m_filePath empty and m_cipher null, and the object then works in memory alone.
 */
#include "kiv/zumlet/SettingsManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::zumlet {

namespace {

constexpr const wchar_t* kSettingsFolder = L"Zumlets";

// write() may take fewer bytes than asked: if it takes 4 of 10, the loop goes on at byte 4 with 6
// left. fsync() comes last so that save() renames a file whose content has been flushed.
bool writeFile(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return ::fsync(fd) == 0;
}

} // namespace

bool SettingsManager::isValidZumletId(const std::string& id)
{
    // The id becomes part of a file name, so no slash may pass, and the ban on a leading dot also
    // shuts out "..".
    if (id.empty() || id.size() > 64 || id[0] == '.')
        return false;
    for (const char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

SettingsManager::SettingsManager(std::string zumletId) : m_zumletId(std::move(zumletId))
{
    if (!isValidZumletId(m_zumletId))
        return;
    std::string folder;
    try {
        folder = platform::wideToFileName(CFileTools::getDataSubFolder(kSettingsFolder));
    } catch (const std::exception& error) {
        logWarn(L"Zumlet settings of %ls: %ls", platform::utf8ToWide(m_zumletId).c_str(),
                platform::utf8ToWide(error.what()).c_str());
        return;
    }
    m_filePath = folder + "/" + m_zumletId + ".cfg";
    m_cipher = std::make_unique<ValueCipher>(folder);
    try {
        m_file = ConfigFile(m_filePath, "=", "#", "EndConfigFile");
    } catch (const ConfigFile::file_not_found&) {
        m_file = ConfigFile();
    }
    // m_file keeps the stored forms, so a later save() writes untouched entries back as they were
    // read.
    for (const auto& [name, stored] : m_file.entries())
        m_values[name] = m_cipher->decipher(stored);
}

const char* SettingsManager::read(const char* name)
{
    // The returned pointer leads into m_values, so a later write() of the same name can invalidate
    // it. An unknown name gives null, an empty value an empty string.
    const auto found = m_values.find(ConfigFile::trim(name ? name : ""));
    return found == m_values.end() ? nullptr : found->second.c_str();
}

void SettingsManager::write(const char* name, const char* value)
{
    const std::string key = ConfigFile::trim(name ? name : "");
    const std::string plain = value ? value : "";
    m_values[key] = plain;
    std::string stored;
    // A value that cannot be enciphered is never written in the clear.
    if (!m_cipher || !m_cipher->encipher(plain, stored)) {
        logWarn(L"Zumlet settings of %ls: %ls not saved", platform::utf8ToWide(m_zumletId).c_str(),
                platform::utf8ToWide(key).c_str());
        return;
    }
    m_file.add(key, stored);
    save();
}

bool SettingsManager::save()
{
    if (m_filePath.empty())
        return false;
    std::ostringstream text;
    text << m_file;
    const std::string temporary = m_filePath + ".tmp";
    // O_TRUNC reuses a temporary file left by an earlier run. open() applies the mode only to a
    // file it creates, hence the fchmod().
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool saved = fd >= 0 && ::fchmod(fd, 0600) == 0 && writeFile(fd, text.str());
    const int error = saved ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    // rename() swaps the file in one step, so the old settings stay whole until the new ones are
    // complete.
    if (saved && ::rename(temporary.c_str(), m_filePath.c_str()) != 0) {
        saved = false;
        ::unlink(temporary.c_str());
    } else if (!saved && fd >= 0) {
        ::unlink(temporary.c_str());
    }
    if (!saved)
        logWarn(L"Failed to write %ls: %ls", platform::fileNameToWide(m_filePath).c_str(),
                platform::utf8ToWide(std::strerror(error ? error : errno)).c_str());
    return saved;
}

} // namespace kiv::zumlet
