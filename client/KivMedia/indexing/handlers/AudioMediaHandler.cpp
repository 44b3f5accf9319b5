#include "kiv/indexing/AudioMediaHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/service/MediaKinds.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/store/TextCuts.h"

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

bool isCover(const std::wstring& name, const std::wstring& album)
{
    const std::size_t dot = name.rfind(L'.');
    const std::wstring extension = lowered(dot == std::wstring::npos ? std::wstring() : name.substr(dot));
    if (extension != L".jpg" && extension != L".jpeg" && extension != L".png") return false;
    const std::wstring stem = lowered(name.substr(0, dot));
    if (stem == L"folder" || stem == L"cover" || stem == L"front") return true;
    if (stem.find(L"albumart") != std::wstring::npos) return true;
    return !album.empty() && stem.find(lowered(album)) != std::wstring::npos;
}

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
    if (!record.properties.count(L"thumbnailUrl"))
        record.properties[L"thumbnailUrl"] = getCoverUrl(record.path, record.value(L"album"));
    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 200 && isDebugLogEnabled())
        logDebug(L"[AudioMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                 static_cast<int>(took));
}

bool AudioMediaHandler::findThumbnail(const std::wstring& path, CThumbnail& thumbnail)
{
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
        const auto cached = m_covers.find(folder);
        if (cached != m_covers.end()) return cached->second;

        for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.is_directory()) continue;
            const std::wstring name = fileNameToWide(entry.path().filename().string());
            if (!isCover(name, album)) continue;
            if (m_covers.size() > kCacheLimit) {
                auto end = m_covers.begin();
                std::advance(end, kCacheTrim);
                m_covers.erase(m_covers.begin(), end);
            }
            const std::wstring cover = fileNameToWide(entry.path().string());
            m_covers[folder] = cover;
            return cover;
        }
    } catch (const fs::filesystem_error& e) {
        logInfo(L"[AudioMediaHandler::getCoverUrl] boost exception %ls", kiv::platform::utf8ToWide(e.what()).c_str());
    } catch (const std::exception& e) {
        logInfo(L"[AudioMediaHandler::getCoverUrl] std exception %ls", kiv::platform::utf8ToWide(e.what()).c_str());
    }
    return std::wstring();
}
