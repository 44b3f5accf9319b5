#include "kiv/indexing/PlaylistMediaHandler.h"

#include "kiv/indexing/MediaSource.h"
#include "kiv/indexing/PlaylistParsers.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace {

const wchar_t* const kPlaylistExtensions[] = {L".m3u", L".pls", L".asx", L".ram", L".wmx",
                                              L".wax", L".wvx", L".wpl", L".xspf"};

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

bool isUrl(const std::wstring& path)
{
    const std::size_t scheme = path.find(L"://");
    return scheme != std::wstring::npos && scheme > 0;
}

std::wstring now() { return std::wstring(formatLocalDateTime(static_cast<int64_t>(std::time(nullptr))).c_str()); }

} // namespace

bool PlaylistMediaHandler::canHandle(const FileRecord& record)
{
    if (record.value(L"mediaType") == L"playlist") return true;
    const std::wstring extension = lowerExtension(record.path);
    for (const wchar_t* known : kPlaylistExtensions)
        if (contains(extension, known)) return true;
    return false;
}

std::wstring PlaylistMediaHandler::readFileContent(const std::wstring& path)
{
    const std::wstring extension = lowerExtension(path);
    const bool utf8 = extension == L".m3u8" || extension == L".wpl" || extension == L".xspf";
    return readPlaylistFile(path, utf8);
}

void PlaylistMediaHandler::processM3U(const FileRecord& record, PlaylistEntries& entries)
{
    parseM3U(readFileContent(record.path), entries);
}

void PlaylistMediaHandler::processPLS(const FileRecord& record, PlaylistEntries& entries)
{
    parsePLS(readFileContent(record.path), entries);
}

void PlaylistMediaHandler::processASX(const FileRecord& record, PlaylistEntries& entries)
{
    parseASX(readFileContent(record.path), entries);
}

void PlaylistMediaHandler::processRAM(const FileRecord& record, PlaylistEntries& entries)
{
    parseRAM(readFileContent(record.path), entries);
}

void PlaylistMediaHandler::processWPL(const FileRecord& record, PlaylistEntries& entries)
{
    parseWPL(readFileContent(record.path), record.path, entries);
}

void PlaylistMediaHandler::processXSPF(const FileRecord& record, PlaylistEntries& entries)
{
    parseXSPF(readFileContent(record.path), record.path, entries);
}

void PlaylistMediaHandler::processOldPlaylists(const FileRecord& record, PlaylistEntries& entries)
{
    HeldVariant in, names, out, codes;
    VUtil::CreateArray(names.v, VT_VARIANT, 4);
    LONG index = 0;
    for (const wchar_t* name : {L"title", L"artist", L"path", L"duration"}) VUtil::PutElement_wchars(names.v, index++, name);
    VUtil::CreateArray(in.v, VT_VARIANT, 5);
    VUtil::PutElement_wstring(in.v, 0, record.value(L"kivLogin"));
    VUtil::PutElement_wstring(in.v, 1, record.value(L"kivMediumId"));
    VUtil::PutElement_VARIANT(in.v, 2, names.v);
    VUtil::PutElement_long(in.v, 3, 0);
    VUtil::PutElement_long(in.v, 4, 0);
    const HRESULT result =
        kivMediaVekRequest(L"UpgradeMedia", L"PlaylistGetContent", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    if (result != 0) {
        logError(L"[PlaylistMediaHandler::processOldPlaylists] Vek error trying to execute PlaylistGetContent "
                 L"request: %d",
                 static_cast<int>(result));
        return;
    }
    try {
        VUtil::CheckSingleRetcode(codes.v, L"PlaylistGetContent");
        HeldVariant reply, rows;
        VUtil::GetElement_VARIANT(out.v, 0, reply.v);
        (void)VUtil::GetElement_long(reply.v, 2);
        VUtil::GetElement_VARIANT(reply.v, 1, rows.v);
        const LONG count = VUtil::GetArrayLength(rows.v);
        for (LONG r = 0; r < count; ++r) {
            HeldVariant row;
            VUtil::GetElement_VARIANT(rows.v, r, row.v);
            PlaylistEntry entry;
            const LONG pairs = VUtil::GetArrayLength(row.v);
            for (LONG p = 0; p < pairs; ++p) {
                std::wstring name, value;
                VUtil::GetPair(row.v, p, name, value);
                if (name == L"title") entry.title = trimPlaylistText(value);
                else if (name == L"artist") entry.artist = trimPlaylistText(value);
                else if (name == L"duration") entry.duration = trimPlaylistText(value);
                else if (name == L"path") entry.path = trimPlaylistText(value);
            }
            entries.push_back(entry);
        }
    } catch (const VekException& e) {
        logWarn(L"[PlaylistMediaHandler::processOldPlaylists] Unexpected error: %ls", e.getMessage());
    }
}

std::wstring PlaylistMediaHandler::resolveEntry(const std::wstring& entry, const std::wstring& playlistPath)
{
    if (entry.empty() || isUrl(entry)) return entry;
    std::wstring local = entry;
    for (wchar_t& c : local)
        if (c == L'\\') c = L'/';
    namespace fs = std::filesystem;
    fs::path path(kiv::platform::wideToFileName(local));
    if (path.is_relative()) path = fs::path(kiv::platform::wideToFileName(playlistPath)).parent_path() / path;
    return kiv::platform::fileNameToWide(path.lexically_normal().string());
}

bool PlaylistMediaHandler::entryExists(const std::wstring& path)
{
    if (isUrl(path)) return true;
    struct stat info {};
    // Devices, FIFOs and folders are no tracks.
    return !path.empty() && ::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void PlaylistMediaHandler::processMetadata(FileRecord& record)
{
    const uint32_t started = kiv::platform::GetTickCount();
    const std::wstring& path = record.path;
    const std::size_t slash = path.rfind(L'/');
    const std::wstring fileName = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
    // Lower-cased, so that "list.M3U" is read like "list.m3u".
    const std::wstring extension = lowerExtension(path);

    using Parser = void (PlaylistMediaHandler::*)(const FileRecord&, PlaylistEntries&);
    static const struct {
        const wchar_t* extension;
        Parser parser;
    } kParsers[] = {{L".m3u", &PlaylistMediaHandler::processM3U}, {L".pls", &PlaylistMediaHandler::processPLS},
                    {L".asx", &PlaylistMediaHandler::processASX}, {L".wax", &PlaylistMediaHandler::processASX},
                    {L".wmx", &PlaylistMediaHandler::processASX}, {L".wvx", &PlaylistMediaHandler::processASX},
                    {L".ram", &PlaylistMediaHandler::processRAM}, {L".wpl", &PlaylistMediaHandler::processWPL},
                    {L".xspf", &PlaylistMediaHandler::processXSPF}};
    Parser parser = nullptr;
    for (const auto& candidate : kParsers) {
        if (contains(extension, candidate.extension)) {
            parser = candidate.parser;
            break;
        }
    }
    if (!parser) {
        if (record.value(L"mediaType") != L"playlist") {
            logInfo(L"[PlaylistMediaHandler::processMetadata]: The playlist '%ls' does not need to be processed",
                    fileName.c_str());
            return;
        }
        parser = &PlaylistMediaHandler::processOldPlaylists;
    }
    PlaylistEntries entries;
    (this->*parser)(record, entries);

    record.properties[L"ADD_PLAYLIST"] = L"ADD_PLAYLIST";
    record.properties[L"playlistPath"] = path;
    if (!entries.empty()) {
        VectorInfo_s opening = record.properties;
        // Time 0 tells the medium manager to empty the stored list first.
        opening[L"lastModified"] = std::wstring(formatLocalDateTime(0).c_str());
        opening[L"path"] = path;
        pushPropertyQueue(std::move(opening));

        int position = 0;
        for (const PlaylistEntry& entry : entries) {
            const std::wstring track = resolveEntry(entry.path, path);
            if (!entryExists(track)) continue;
            if (track == path) {
                logDebug(L"[PlaylistMediaHandler::processMetadata] '%ls' lists itself", path.c_str());
                continue;
            }
            std::wstring title = entry.title;
            if (title.empty()) {
                const std::size_t cut = track.rfind(L'/');
                title = cut == std::wstring::npos ? track : track.substr(cut + 1);
            }
            VectorInfo_s map{{L"path", track},
                             {L"ADD_PLAYLIST_TRACK", L"ADD_PLAYLIST_TRACK"},
                             {L"playlistPath", path},
                             {L"trackPosition", std::to_wstring(position)}};
            if (!entry.artist.empty()) map[L"artist"] = entry.artist;
            if (!entry.duration.empty()) map[L"duration"] = entry.duration;
            if (!title.empty()) map[L"title"] = title;
            if (!record.value(L"kivLogin").empty()) map[L"kivLogin"] = record.value(L"kivLogin");
            ++position;
            pushPropertyQueue(std::move(map));
        }
        record.properties[L"lastModified"] = now();
        record.properties[L"trackCount"] = std::to_wstring(position);
    }
    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 200)
        logDebug(L"[PlaylistMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", path.c_str(),
                 static_cast<int>(took));
}
