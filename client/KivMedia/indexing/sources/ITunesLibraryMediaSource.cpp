/*
 * Supplies the iTunes-specific steps of a library scan: where the XML file lies, how one key and
 * value change a FileRecord, how a record is finished and which playlist entries count. A Location
 * value takes the longest way: it is decoded, normalised and tested for naming a local, reachable
 * file before it enters the record and m_trackPaths. completeMedium reads properties that
 * processAttribute has stored, so the attributes have to come first. The free functions at the top
 * work on strings alone and touch neither the object nor the disk.
 */
#include "kiv/indexing/ITunesLibraryMediaSource.h"

#include "kiv/indexing/Win32Helper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"

#include <QString>
#include <QUrl>

#include <cwchar>
#include <vector>

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    // compare takes at most the prefix's length from text, so a text shorter than the prefix is
    // simply unequal and nothing is read past its end. Case matters.
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::wstring decodedUrlPath(const std::wstring& text)
{
    // Just the path component survives: scheme, host, query and fragment are lost, and an
    // unescaped "?" or "#" ends the path.
    return QUrl(QString::fromStdWString(text)).path(QUrl::FullyDecoded).toStdWString();
}

// "." and ".." segments resolved without touching the disk; the leading
// "/" or "//" and a trailing "/" stay.
std::wstring canonical(const std::wstring& path)
{
    // Two leading slashes mark a network share, which hasNoLocalCounterpart must still recognise
    // afterwards, so up to two are kept. A third one falls to the loop below, which drops it as an
    // empty segment.
    std::size_t lead = 0;
    while (lead < path.size() && lead < 2 && path[lead] == L'/')
        ++lead;
    std::vector<std::wstring> segments;
    std::size_t start = lead;
    while (start <= path.size()) {
        std::size_t slash = path.find(L'/', start);
        if (slash == std::wstring::npos)
            slash = path.size();
        const std::wstring segment = path.substr(start, slash - start);
        // A ".." with nothing left to remove is dropped, so the result cannot climb above its
        // root: "/a/../../b" gives "/b", and "/a/./b//c/" gives "/a/b/c/".
        if (segment == L"..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != L".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::wstring out = path.substr(0, lead);
    for (std::size_t i = 0; i < segments.size(); ++i)
        out += (i ? L"/" : L"") + segments[i];
    if (!segments.empty() && path.size() > lead && path.back() == L'/')
        out += L'/';
    return out;
}

bool isDriveLetter(const std::wstring& path, std::size_t at)
{
    // The length test comes first so that both index reads stay inside the string. The letter sits
    // at 0 in "C:/x" and at 1 in "/C:/x".
    return path.size() > at + 1 && path[at + 1] == L':' &&
           ((path[at] >= L'A' && path[at] <= L'Z') || (path[at] >= L'a' && path[at] <= L'z'));
}

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// A drive letter, a network share or a relative path names no file here.
bool hasNoLocalCounterpart(const std::wstring& path)
{
    return path.empty() || isDriveLetter(path, 0) || startsWith(path, L"//") || path[0] != L'/';
}

} // namespace

ITunesLibraryMediaSource::ITunesLibraryMediaSource(CKivMediaApp* app, std::vector<CUser> users)
    : AppleLibraryMediaSource(app, std::move(users))
{
}

ITunesLibraryMediaSource::~ITunesLibraryMediaSource()
{
    // The stop has to precede the join, which would otherwise wait for the whole scan. Both happen
    // here because the members of this class are gone once its destructor has finished, and the
    // scan thread must not outlive them.
    stopScan();
    joinScanThread();
}

std::wstring ITunesLibraryMediaSource::getLibraryXmlPath()
{
    if (m_libraryPath.empty())
        m_libraryPath = Win32Helper::GetiTunesLibraryPath();
    // The conventional place below the music folder is the fallback. If that folder is unknown
    // too, the path stays empty and the next call starts the search again; a path once found is
    // kept.
    if (m_libraryPath.empty()) {
        const std::wstring music = Win32Helper::getSpecialFolderPath(kiv::platform::kCsidlMyMusic);
        if (!music.empty())
            m_libraryPath = music + L"/iTunes/iTunes Music Library.xml";
    }
    logInfo(L"[ITunesLibraryMediaSource::getLibraryXmlPath] xml path: %ls", m_libraryPath.c_str());
    return m_libraryPath;
}

void ITunesLibraryMediaSource::processAttribute(FileRecord& record, const std::wstring& key, const std::wstring& value)
{
    struct Plain {
        const wchar_t* key;
        const wchar_t* property;
    };
    static const Plain kPlain[] = {{L"Name", L"title"},         {L"Artist", L"artist"},       {L"Album", L"album"},
                                   {L"Genre", L"genre"},        {L"Size", L"size"},           {L"Year", L"year"},
                                   {L"Track Number", L"trackNumber"}, {L"Bit Rate", L"bitrate"},
                                   {L"Total Time", L"duration"}, {L"Playlist ID", L"Playlist ID"}};
    if (key == L"Kind") {
        const auto has = [&value](const wchar_t* word) { return value.find(word) != std::wstring::npos; };
        // The words are matched anywhere in the value and with their case, and the audio test goes
        // first, so a Kind holding both "audio" and "video" counts as audio.
        if (has(L"audio") || has(L"music")) {
            record.properties[L"mimeType"] = L"audio";
            record.properties[L"mediaType"] = L"audio.file";
        } else if (has(L"movie") || has(L"video")) {
            record.properties[L"mimeType"] = L"video";
            record.properties[L"mediaType"] = L"video.file";
        } else {
            logError(L"[ITunesLibraryMediaSource::processAttribute] Cannot understand Kind '%ls' for item '%ls'. "
                     L"Defaulting to audio",
                     value.c_str(), record.path.c_str());
            record.properties[L"mediaType"] = L"audio";
        }
        return;
    }
    // These values are copied as text, without any conversion. A key found neither in the table
    // nor in the tests around it leaves the record unchanged.
    for (const Plain& plain : kPlain) {
        if (key == plain.key) {
            record.properties[plain.property] = value;
            return;
        }
    }
    if (key == L"Rating") {
        const long rating = std::wcstol(value.c_str(), nullptr, 10);
        // Integer division turns a rating of 100 into 5 and one of 50 into 2. Text without a
        // leading number is read as 0.
        record.properties[L"rating"] = std::to_wstring(static_cast<int>(rating / 20));
        return;
    }
    if (key == L"Location") {
        const std::wstring path = locationToPath(value);
        if (path.empty())
            return;
        // A path with "://" after its first character skips the local test but must still be
        // reachable. On any of these early returns the record keeps the path it had.
        const std::size_t scheme = path.find(L"://");
        if ((scheme == std::wstring::npos || scheme == 0) && hasNoLocalCounterpart(path))
            return;
        if (!isReachable(path))
            return;
        record.path = path;
        // The map is keyed by the record's iTunesID as it stands now, so that property has to be
        // set before Location is processed.
        m_trackPaths[record.value(L"iTunesID")] = path;
    }
}

std::wstring ITunesLibraryMediaSource::locationToPath(const std::wstring& location)
{
    static const wchar_t kLocalhost[] = L"file://localhost";
    std::wstring path;
    if (startsWith(location, kLocalhost)) {
        const std::wstring rest = location.substr(std::wcslen(kLocalhost));
        // Given "//server/share/a.mp3", QUrl would take "server" for the host and drop it from the
        // path. One slash is therefore held back during decoding and put in front again
        // afterwards.
        path = startsWith(rest, L"//") ? L"/" + decodedUrlPath(rest.substr(1)) : decodedUrlPath(rest);
    } else {
        path = decodedUrlPath(location);
    }
    // Normalising comes before the drive test, which expects the letter directly after a single
    // slash: "/./C:/a.mp3" first becomes "/C:/a.mp3" and then "C:/a.mp3".
    path = canonical(path);
    // "/C:/..." is a drive path written as a URL path; every other leading
    // "/" is the root of a POSIX path.
    if (path.size() > 1 && path[0] == L'/' && isDriveLetter(path, 1))
        path.erase(0, 1);
    return decodeUrlEscapes(path);
}

std::wstring ITunesLibraryMediaSource::decodeUrlEscapes(const std::wstring& text)
{
    std::wstring out;
    std::string run;
    // Escaped bytes are gathered until a literal character or the end of the text, because one
    // character may span several escapes: "%C3%A9" has to be converted as the two bytes C3 A9 to
    // give a single letter.
    const auto flush = [&]() {
        if (!run.empty()) {
            out += kiv::platform::utf8ToWide(run);
            run.clear();
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        // A "%" with fewer than two characters after it is kept as a literal.
        if (text[i] == L'%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            // Read as a number: digits from the first on, none gives 0.
            const int byte = high < 0 ? 0 : (low < 0 ? high : high * 16 + low);
            // A zero byte is left out, yet its three characters are still consumed: "a%00b" gives
            // "ab", and so does "a%zzb".
            if (byte != 0)
                run += static_cast<char>(byte);
            i += 3;
            continue;
        }
        flush();
        out += text[i++];
    }
    flush();
    return out;
}

void ITunesLibraryMediaSource::completeMedium(FileRecord& record)
{
    std::wstring virtualPath = L"X/iTunes";
    const std::wstring& artist = record.value(L"artist");
    // The album is looked at just when there is an artist, so a record with an album alone ends up
    // directly under "X/iTunes". With both, the path is "X/iTunes/Artist/Album".
    if (!artist.empty()) {
        virtualPath += L"/" + artist;
        const std::wstring& album = record.value(L"album");
        if (!album.empty())
            virtualPath += L"/" + album;
    }
    record.properties[L"source"] = L"iTunes";
    record.properties[L"virtualPath"] = virtualPath;
}

void ITunesLibraryMediaSource::processPlaylistItem(const std::wstring& playlistPath, int position,
                                                   const std::wstring& playlistTitle, const std::wstring& text)
{
    if (text != L"Track ID")
        return;
    // The key's value sits in the next element, so the reader has to move on before the text is
    // read. This happens for skipped playlists as well; the title is tested afterwards.
    advanceToStartTag();
    const std::wstring trackKey = readText();
    if (!trackKey.empty() && !isSkippedPlaylist(playlistTitle))
        addPlaylistTrack(playlistPath, trackKey, position);
}

bool ITunesLibraryMediaSource::isSkippedPlaylist(const std::wstring& title)
{
    static const wchar_t* const kBuiltIn[] = {
        L"iTunes - Library",         L"iTunes - Music",
        L"iTunes - Movies",          L"iTunes - TV Shows",
        L"iTunes - Purchased",       L"iTunes - Audiobooks",
        L"iTunes - iTunes U",        L"iTunes - Top 25 Most Played",
        L"iTunes - Recently Played", L"iTunes - Recently Added",
        L"iTunes - My Top Rated",    L"iTunes - Music Videos",
        L"iTunes - Classical Music", L"iTunes - 90\u00e2\u20ac\u2122s Music",
        L"iTunes - 90's Music",      L"iTunes - iTunes DJ",
        L"iTunes - Genius",          L"iTunes - Podcasts",
    };
    // The whole title must match, case included, so a user's list named "iTunes - Music 2" is
    // kept.
    for (const wchar_t* builtIn : kBuiltIn)
        if (title == builtIn)
            return true;
    return false;
}
