/*
 * Answers folder, extension and name questions about one path and supplies the predicates that
 * sort such objects. Each predicate asks folderOrder first and compares texts only between two
 * folders or two non-folders. The display name and the folder id are worked out on first use and
 * kept in the object, so those getters are not const.
 */
#include "kiv/store/MediaFileTools.h"

#include "kiv/foundation/FolderId.h"

namespace {

wchar_t foldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

/// Below zero, zero or above zero, character by character after folding.
int compareNoCase(const std::wstring& a, const std::wstring& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = foldAscii(a[i]), y = foldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With a common beginning the shorter text goes first: "ab" against "ABC" ties for two
    // characters, then gives -1. Equal texts give 0, so neither the less nor the greater predicate
    // holds for them, as a sort requires.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

/// The folder rule of every predicate: -1 when a goes first, 1 when b does, 0 when both are alike.
int folderOrder(const MediaFileTools* a, const MediaFileTools* b)
{
    const bool fa = a->isFolder(), fb = b->isFolder();
    if (fa == fb) return 0;
    return fa ? -1 : 1;
}

} // namespace

MediaFileTools::MediaFileTools(const CStdStr<wchar_t>& path, const CStdStr<wchar_t>& name)
    : CFileTools(path, name), m_displayName(name)
{
}

MediaFileTools::~MediaFileTools() = default;

void MediaFileTools::setKnownFolder(bool knownFolder)
{
    m_knownFolder = knownFolder;
    setFolder(knownFolder);
}

bool MediaFileTools::isFolder() const
{
    const CStdStr<wchar_t> path = getPath();
    if (path.compare(0, 3, L"::{") == 0) return true;
    // A link counts by its target alone; a broken one resolves to itself.
    if (isShortcut()) return kivPathIsDirectory(resolveShortcut(path));
    // Comes after the link test, so the flag cannot turn a link to a file into a folder. It spares
    // plain paths the directory look-up below.
    if (m_knownFolder) return true;
    return path == L"/" || kivPathIsDirectory(path);
}

CStdStr<wchar_t> MediaFileTools::getExtension() const
{
    const CStdStr<wchar_t> path = getPath();
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot < 1) return path;
    return CStdStr<wchar_t>(path.substr(dot + 1));
}

CStdStr<wchar_t> MediaFileTools::getFileName() const
{
    const CStdStr<wchar_t> path = getPath();
    const std::size_t slash = path.rfind(L'/');
    // A last slash at index 0 is not cut off: "/music" stays whole, while "/music/a.mp3" gives
    // "a.mp3".
    if (slash == std::wstring::npos || slash < 1) return path;
    return CStdStr<wchar_t>(path.substr(slash + 1));
}

CStdStr<wchar_t> MediaFileTools::getDisplayName()
{
    if (m_displayName.empty() && !getPath().empty()) m_displayName = getFileName();
    return m_displayName;
}

CStdStr<wchar_t> MediaFileTools::getFolderId()
{
    if (m_folderId.empty()) m_folderId = pathToMediumId(getPath());
    return m_folderId;
}

bool MediaFileTools::lessByName(MediaFileTools* a, MediaFileTools* b)
{
    if (const int f = folderOrder(a, b)) return f < 0;
    return compareNoCase(a->getDisplayName(), b->getDisplayName()) < 0;
}

bool MediaFileTools::greaterByName(MediaFileTools* a, MediaFileTools* b)
{
    // The folder test is not reversed with the names: folders stay ahead of files in descending
    // order too.
    if (const int f = folderOrder(a, b)) return f < 0;
    return compareNoCase(a->getDisplayName(), b->getDisplayName()) > 0;
}

bool MediaFileTools::lessByExtension(MediaFileTools* a, MediaFileTools* b)
{
    if (const int f = folderOrder(a, b)) return f < 0;
    return compareNoCase(a->getExtension(), b->getExtension()) < 0;
}

bool MediaFileTools::greaterByExtension(MediaFileTools* a, MediaFileTools* b)
{
    if (const int f = folderOrder(a, b)) return f < 0;
    return compareNoCase(a->getExtension(), b->getExtension()) > 0;
}

CStdStr<wchar_t> MediaFileTools::getSpecialFolderParsingName(int csidl)
{
    return getSpecialFolderPath(csidl);
}
