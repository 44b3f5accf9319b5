/*
 * Recognises audio files and finds a cover picture for them among the pictures in their own
 * folder. processMetadata and findThumbnail both go through getCoverUrl, which remembers the
 * chosen cover per folder in m_covers and takes the candidates from picturesOf, which keeps the
 * last listing in m_listed. Both caches are changed without a lock here, so calls on one object
 * must not overlap.
 */
#include "kiv/indexing/AudioMediaHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaKinds.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/store/TextCuts.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

namespace {

std::wstring lowered(const std::wstring& text)
{
    return toLowerFixed(CStdStr<wchar_t>(text));
}

std::wstring extensionOf(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

bool isPictureName(const std::wstring& name)
{
    const std::size_t dot = name.rfind(L'.');
    const std::wstring extension = lowered(dot == std::wstring::npos ? std::wstring() : name.substr(dot));
    return extension == L".jpg" || extension == L".jpeg" || extension == L".png";
}

// Fixed names must match the whole stem, while "albumart" and the album title may stand anywhere
// in it: for the album "Blue", "My blue scan.jpg" is a cover. An empty album is ruled out first,
// since find would report empty text in every name.
bool isCover(const std::wstring& name, const std::wstring& album)
{
    if (!isPictureName(name)) return false;
    const std::wstring stem = lowered(name.substr(0, name.rfind(L'.')));
    if (stem == L"folder" || stem == L"cover" || stem == L"front") return true;
    if (stem.find(L"albumart") != std::wstring::npos) return true;
    return !album.empty() && stem.find(lowered(album)) != std::wstring::npos;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::wstring nameOf(const std::wstring& path) { return path.substr(path.rfind(L'/') + 1); }

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

/// A change time at least this old is past the clock's coarse steps: a
/// later change of the folder gives it another.
constexpr time_t kSettledSeconds = 2;

} // namespace

bool AudioMediaHandler::canHandle(const FileRecord& record)
{
    if (record.value(L"mediaType").compare(0, 5, L"audio") == 0) return true;
    return isAudioFile(extensionOf(record.path));
}

void AudioMediaHandler::processMetadata(FileRecord& record)
{
    const uint32_t started = kiv::platform::GetTickCount();
    record.setWhenAbsent(L"mediaType", L"audio.file");
    // An entry that exists is kept even when empty. If no cover is found, an empty one is stored.
    if (!record.properties.count(L"thumbnailUrl"))
        record.properties[L"thumbnailUrl"] = getCoverUrl(record.path, record.value(L"album"));
    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 200 && isDebugLogEnabled())
        logDebug(L"[AudioMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                 static_cast<int>(took));
}

bool AudioMediaHandler::findThumbnail(const std::wstring& path, CThumbnail& thumbnail)
{
    // No album is known here, so a fresh search matches only the fixed names and "albumart"; a
    // cover that processMetadata cached for the folder is still returned.
    const std::wstring cover = getCoverUrl(path, std::wstring());
    if (cover.empty()) return false;
    thumbnail.setPicturePath(cover);
    return true;
}

std::wstring AudioMediaHandler::getCoverUrl(const std::wstring& path, const std::wstring& album)
{
    try {
        const fs::path file(wideToFileName(path));
        if (!fs::exists(file)) return std::wstring();
        const std::wstring folder = fileNameToWide(file.parent_path().string());
        // The key is the folder alone, so the first cover found serves later songs there whatever
        // their album. Misses are not stored: a later call with another album searches again.
        const auto cached = m_covers.find(folder);
        if (cached != m_covers.end()) return cached->second;

        for (const std::wstring& picture : picturesOf(folder)) {
            if (!isCover(nameOf(picture), album)) continue;
            if (m_covers.size() > kCacheLimit) {
                // Drops entries in the map's own order, not by age. kCacheTrim must not exceed the
                // number of entries, or advance would run past the end.
                auto end = m_covers.begin();
                std::advance(end, kCacheTrim);
                m_covers.erase(m_covers.begin(), end);
            }
            m_covers[folder] = picture;
            return picture;
        }
    } catch (const fs::filesystem_error& e) {
        logInfo(L"[AudioMediaHandler::getCoverUrl] boost exception %ls", kiv::platform::utf8ToWide(e.what()).c_str());
    } catch (const std::exception& e) {
        logInfo(L"[AudioMediaHandler::getCoverUrl] std exception %ls", kiv::platform::utf8ToWide(e.what()).c_str());
    }
    return std::wstring();
}

// The reference points into m_listed and holds only until the next call, which may replace the
// list. Errors from the directory iterator are left to getCoverUrl to catch.
const std::vector<std::wstring>& AudioMediaHandler::picturesOf(const std::wstring& folder)
{
    struct stat info{};
    const std::string name = wideToFileName(folder);
    const bool known = ::stat(name.c_str(), &info) == 0;
    // A folder changed within the last seconds may change again within the
    // same step of its clock, unseen: it is listed each time.
    const bool settled = known && std::time(nullptr) - info.st_mtim.tv_sec >= kSettledSeconds;
    if (settled && m_listed.folder == folder && sameTime(m_listed.changed, info.st_mtim)) return m_listed.paths;
    // Cleared before the listing, so that an exception halfway leaves no folder name beside a
    // partial list.
    m_listed = FolderPictures();
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(name))) {
        if (entry.is_directory()) continue;
        const std::wstring path = fileNameToWide(entry.path().string());
        if (isPictureName(nameOf(path))) m_listed.paths.push_back(path);
    }
    // The time was taken before the listing, so a change made meanwhile shows as a different time
    // at the next call. An unsettled folder leaves the name empty and is not reused.
    if (settled) {
        m_listed.folder = folder;
        m_listed.changed = info.st_mtim;
    }
    return m_listed.paths;
}
