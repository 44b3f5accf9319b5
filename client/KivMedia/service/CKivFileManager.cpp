// Upload sessions of the file manager: the destination of each kind, its
// confinement to the login's folders, the checked writes and the finishes.

#include "kiv/service/CKivFileManager.h"

#include "kiv/service/SecretMasking.h"

#include "kiv/contracts/StartUpload.h"

#include "kiv/indexing/CFolderMonitor.h"
#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/Win32Helper.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>

using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

namespace {

// Either type passes isByteArray. viewOf and writeUploadData treat both as raw bytes, so the sign
// of the element type has no effect on what reaches the disk.
constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;
constexpr VARTYPE kSignedBytes = VT_ARRAY | VT_I1;
/// Disposition 6 gives up after this many taken names.
constexpr int kMaxNumberedNames = 10000;

// uploadFolders passes each word to resolveDefaultUploadFolder, which looks for "audio", "video"
// and "photo" by substring and takes anything else as a document. A new word here therefore needs
// its own branch there, or it yields the document folder again.
const wchar_t* const kKindWords[] = {L"audio", L"video", L"photo", L"document"};

LONG longAt(const VARIANT& in, LONG index) { return VUtil::GetTypedElement_long(in, index, L"CKivFileManager"); }

bool isByteArray(const VARIANT& value) { return value.vt == kBytes || value.vt == kSignedBytes; }

void replaceAll(std::wstring& text, wchar_t from, wchar_t to) { std::replace(text.begin(), text.end(), from, to); }

// Folds ASCII letters only, so the result does not depend on the process locale and other
// characters pass through unchanged.
std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

/// The path's components without "." and empty ones; false for a "..", a NUL or a relative path.
bool components(const std::wstring& path, std::vector<std::wstring>& parts)
{
    // A relative path gets no guess at a base folder. An embedded NUL is refused because the path
    // later goes to system calls through c_str(), which would end at the NUL and name a different
    // file than the one checked.
    if (path.empty() || path[0] != L'/' || path.find(L'\0') != std::wstring::npos) return false;
    std::size_t start = 1;
    // "/a//b/./c" gives a, b, c: the empty part and the "." fall away, so two spellings of a
    // folder compare equal. "/" alone succeeds with no parts, which is why confine tests for an
    // empty list separately. A ".." is refused rather than folded, since its meaning depends on
    // links that the text does not show.
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part == L"..") return false;
        if (!part.empty() && part != L".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

std::wstring joined(const std::vector<std::wstring>& parts, std::size_t count)
{
    std::wstring path;
    for (std::size_t i = 0; i < count; ++i) path += L"/" + parts[i];
    return path.empty() ? L"/" : path;
}

/// The path with its links resolved; empty when it cannot be.
std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

/// Whether path is folder or lies below it (component-wise).
bool isInside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.empty()) return false;
    if (folder == "/") return true;
    // The '/' after the prefix keeps siblings apart: "/m/Music2/x" begins with "/m/Music" but is
    // not inside it, while "/m/Music/x" is. The folder must come without a trailing slash, as
    // joined() and realpath deliver it; the root, which is nothing but a slash, is handled above.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

bool exists(int folder, const std::string& name)
{
    struct stat info {};
    // Links are not followed, so a link whose target is missing still counts as a taken name. This
    // agrees with O_CREAT | O_EXCL, which refuses such a name too. A failure other than a missing
    // entry also reads as absent; the open that follows then reports the real error.
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int32_t errnoResult(int error)
{
    // ELOOP is among the refusals because opening a link with O_NOFOLLOW fails with it, and EEXIST
    // because an exclusive create fails with it when the name was taken after the earlier check.
    // Both are answered as access denied, like the checks that precede the open.
    switch (error) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case EEXIST:
    case EROFS: return VEK_R_ACCESSDENIED;
    case ENOENT:
    case ENOTDIR: return VEK_R_NOTFOUND;
    default: return E_FAIL;
    }
}

/// A destination checked against the allowed folders: its resolved folder
/// (created, one level, when missing and allowed) and its name.
struct Destination {
    // The real path, links already resolved, so later opens work on the folder that was checked
    // and not on the client's spelling of it.
    std::string folder;
    std::string name;
    // The root needs its own case: joining it like other folders would give "//name".
    std::wstring path() const { return fileNameToWide(folder == "/" ? "/" + name : folder + "/" + name); }
};

/// 0 with destination filled, or 403 / 404 with nothing created.
int32_t confine(const std::wstring& path, const std::vector<std::wstring>& allowed, Destination& destination)
{
    // The check runs in two rounds. First the path's folder must lie, as text, inside an allowed
    // folder; then the folder with its links resolved must lie inside a resolved allowed folder.
    // The text alone would accept a link below an allowed folder that leads out of it.
    std::vector<std::wstring> parts;
    if (!components(path, parts) || parts.empty()) return VEK_R_ACCESSDENIED;
    if (parts.back().find(L'\\') != std::wstring::npos) return VEK_R_ACCESSDENIED;
    const std::string folder = wideToFileName(joined(parts, parts.size() - 1));
    // Two parallel lists: resolved[i] is the real path of lexical[i], or empty while that folder
    // does not exist. Both are pushed together so that the indexes keep matching; an allowed entry
    // that is not a plain absolute path is left out of both.
    std::vector<std::string> lexical, resolved;
    for (const std::wstring& entry : allowed) {
        std::vector<std::wstring> own;
        if (!components(entry, own)) continue;
        lexical.push_back(wideToFileName(joined(own, own.size())));
        resolved.push_back(realPath(lexical.back()));
    }
    const auto insideResolved = [&](const std::string& real) {
        return std::any_of(resolved.begin(), resolved.end(), [&](const std::string& f) { return isInside(real, f); });
    };
    if (!std::any_of(lexical.begin(), lexical.end(), [&](const std::string& f) { return isInside(folder, f); }))
        return VEK_R_ACCESSDENIED;
    std::string real = realPath(folder);
    if (real.empty()) {
        // One missing level is made: inside an allowed folder, or the allowed folder itself.
        const std::size_t slash = folder.rfind('/');
        const std::string parent = realPath(slash == 0 ? "/" : folder.substr(0, slash));
        // An allowed folder may itself be missing, as a default upload folder is before its first
        // use. Its parent then lies outside the allowed folders: for "/home/u/Music/Uploaded" that
        // is "/home/u/Music". So an exact match is accepted in place of the parent test.
        const bool isAllowed = std::find(lexical.begin(), lexical.end(), folder) != lexical.end();
        // Just one level is made. With "/m/a/b/x.mp3" and "/m/a" missing, the parent does not
        // resolve and the upload is refused as not found.
        if (parent.empty()) return VEK_R_NOTFOUND;
        if (!isAllowed && !insideResolved(parent)) return VEK_R_ACCESSDENIED;
        const int parentFd = ::open(parent.c_str(), O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (parentFd < 0) return errnoResult(errno);
        const int made = ::mkdirat(parentFd, folder.substr(slash + 1).c_str(), 0755);
        ::close(parentFd);
        // EEXIST is accepted because another upload may have made the same folder since realPath
        // looked. Whatever stands there now is resolved again and must still pass the final test
        // below.
        if (made != 0 && errno != EEXIST) return errnoResult(errno);
        real = realPath(folder);
        // An allowed folder that was missing had an empty resolved path, which isInside matches
        // with nothing. Without this second look the folder just created would be refused.
        for (std::size_t i = 0; i < lexical.size(); ++i)
            if (resolved[i].empty()) resolved[i] = realPath(lexical[i]);
    }
    if (real.empty() || !insideResolved(real)) return VEK_R_ACCESSDENIED;
    destination.folder = real;
    destination.name = wideToFileName(parts.back());
    return 0;
}

/// The disposition's open flags.
int openFlags(int32_t disposition)
{
    // Cases 1 and 6 create exclusively, so a name taken between startUpload's check and the open
    // fails instead of being overwritten. Cases 3 and 5 do not create, 3 and 4 append, 2 empties
    // an existing file, and an unknown value acts like a write that creates or empties.
    switch (disposition) {
    case 1:
    case 6: return O_WRONLY | O_CREAT | O_EXCL;
    case 2: return O_RDWR | O_CREAT | O_TRUNC;
    case 3: return O_RDWR | O_APPEND;
    case 4: return O_RDWR | O_CREAT | O_APPEND;
    case 5: return O_RDWR;
    default: return O_WRONLY | O_CREAT | O_TRUNC;
    }
}

/// The pairs of element 4 in order; VT_EMPTY gives none.
std::vector<std::pair<std::wstring, std::wstring>> readPairs(const VARIANT& pairs)
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    if (pairs.vt == VT_EMPTY) return out;
    const LONG count = VUtil::GetArrayLength(pairs);
    for (LONG i = 0; i < count; ++i) {
        std::wstring name, value;
        VUtil::GetPair(pairs, i, name, value);
        out.emplace_back(name, value);
    }
    return out;
}

/// The in-parameters for a debug dump: share keys masked, the bytes only counted.
std::wstring dumpOf(const VARIANT& in)
{
    const LONG count = VUtil::GetArrayLength(in);
    HeldVariant copy;
    VUtil::CreateArray(copy.v, VT_VARIANT, count);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(in, i, element.v);
        if (isByteArray(element.v))
            VUtil::PutElement_wstring(copy.v, i, L"<" + std::to_wstring(VUtil::GetArrayLengthEmpty(element.v)) +
                                                     L" bytes>");
        else
            VUtil::PutElement_VARIANT(copy.v, i, element.v);
    }
    return maskedDump(L"InParams", copy.v, {8});
}

bool loginKnown(const std::wstring& login)
{
    // Without a database manager no login counts as known, so an upload is refused rather than let
    // through.
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager) return false;
    const std::vector<std::wstring> users = manager->getUsers();
    return std::find(users.begin(), users.end(), login) != users.end();
}

/// A special-folder token at the start of text, for the account (this process's own without one).
std::wstring expandToken(const std::wstring& text, const std::wstring& account)
{
    // An empty account means that the login has no system account of its own; the token then
    // stands for this process's folders.
    return account.empty() ? Win32Helper::expandSpecialFolder(text)
                           : Win32Helper::expandSpecialFolderForUser(text, account);
}

/// text with a leading token expanded ('\' already turned into '/').
std::wstring expandLeadingToken(const std::wstring& text, const std::wstring& account)
{
    if (text.empty() || text[0] != L'%') return text;
    const std::wstring expansion = expandToken(text, account);
    const std::size_t close = text.find(L'%', 1);
    // When the token is unknown or has no closing '%', the text comes back unchanged. It then
    // still begins with '%' and not '/', so confine refuses it instead of some folder being
    // guessed.
    if (expansion.empty() || close == std::wstring::npos) return text;
    return expansion + text.substr(close + 1);
}

/// The bytes of a byte-array VARIANT and their count.
struct ByteView {
    // Borrowed, not owned: the pointer is good only while the VARIANT it came from lives and keeps
    // its array.
    const void* data{nullptr};
    std::size_t length{0};
};

ByteView viewOf(const VARIANT& bytes)
{
    ByteView view;
    if (!bytes.parray) return view;
    view.length = static_cast<std::size_t>(VUtil::GetArrayLengthEmpty(bytes));
    void* data = nullptr;
    if (view.length && SafeArrayAccessData(bytes.parray, &data) == S_OK) {
        view.data = data;
        SafeArrayUnaccessData(bytes.parray);
    } else {
        // A length without data would send writeUploadData to a null pointer, so both are dropped
        // together. A view of length zero is valid and writes nothing.
        view.length = 0;
    }
    return view;
}

} // namespace

CKivFileManager::CKivFileManager(CKivMediaApp* owner) : m_owner(owner) {}

// Closes what uploads still under way left open. Their partial files and their media stay, since
// only StopUpload and the error paths of startUpload remove them.
CKivFileManager::~CKivFileManager()
{
    {
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        m_sessions.clear();
    }
    std::lock_guard<std::mutex> lock(m_filesLock);
    for (auto& file : m_files)
        if (file->fd >= 0) ::close(file->fd);
    m_files.clear();
}

std::vector<std::wstring> CKivFileManager::uploadFoldersOf(const std::wstring& login)
{
    CUser user(login, L"", L"", L"", L"");
    return uploadFolders(user);
}

// The list that confine accepts: the login's root folders and the four default upload folders, the
// latter built with the same steps a "%DEFAULT%" destination goes through. The two must stay in
// step, or a default destination would be refused by its own check.
std::vector<std::wstring> CKivFileManager::uploadFolders(CUser& user)
{
    std::vector<std::wstring> folders;
    for (const auto& root : user.getRootFolders(L"")) folders.push_back(root.first);
    const std::wstring account = user.getWinLogin(true);
    for (const wchar_t* word : kKindWords) {
        std::wstring folder = L"%DEFAULT%";
        resolveDefaultUploadFolder(user, folder, word);
        replaceAll(folder, L'\\', L'/');
        folders.push_back(expandLeadingToken(folder, account));
    }
    return folders;
}

void CKivFileManager::resolveDefaultUploadFolder(CUser user, std::wstring& destination, const std::wstring& mediaType)
{
    // The tests are made in the order audio, video, photo, and the first that fits wins. An empty
    // or unknown media type goes to the document folder.
    const bool audio = mediaType.find(L"audio") != std::wstring::npos;
    const bool video = !audio && mediaType.find(L"video") != std::wstring::npos;
    const bool photo = !audio && !video && mediaType.find(L"photo") != std::wstring::npos;
    const wchar_t* setting = audio   ? L"upload.folder.audio"
                             : video ? L"upload.folder.video"
                             : photo ? L"upload.folder.photo"
                                     : L"upload.folder.document";
    std::wstring folder = user.getSettingValue(setting);
    if (folder.empty())
        folder = std::wstring(audio ? L"%MYMUSIC%" : video ? L"%MYVIDEO%" : photo ? L"%MYPICTURES%" : L"%MYDOCUMENTS%") +
                 L"/Uploaded/";
    // The destination is left with backslashes here, while the inserted default uses '/'. For
    // audio, "%DEFAULT%/a.mp3" becomes "%MYMUSIC%/Uploaded/\a.mp3". Callers turn '\' into '/'
    // afterwards, and components() drops the empty part that the double slash leaves.
    replaceAll(destination, L'/', L'\\');
    const std::wstring token = L"%DEFAULT%";
    // The search goes on behind the inserted text, so a setting that itself contains "%DEFAULT%"
    // is not expanded again and cannot make this loop endless.
    for (std::size_t at = destination.find(token); at != std::wstring::npos;
         at = destination.find(token, at + folder.size()))
        destination.replace(at, token.size(), folder);
}

// Decodes the request and hands it to startUpload. A first chunk of the wrong type is answered
// with a code here, whereas SendData throws for the same mistake.
int32_t CKivFileManager::StartUpload(const VARIANT& in, VARIANT* out)
{
    VUtil::checkArrayType(in, VT_VARIANT, 8, true, L"CKivFileManager::StartUpload");
    // The debug dumps are written at ERROR, as the library's logs always had them.
    if (isDebugLogEnabled()) logError(L"StartUpload, %ls", dumpOf(in).c_str());
    kiv::contracts::StartUploadRequest request;
    try {
        kiv::contracts::decode(in, request);
    } catch (const kiv::contracts::StartUploadRequest::NotBytes& e) {
        // Both lines and the code are what clients and their logs have always had.
        logWarn(L"Invalid variant format: %d (expected %d or %d)", static_cast<int>(e.found), kBytes, kSignedBytes);
        logWarn(L"CKivFileManager::StartUpload threw exception %ls", kiv::platform::utf8ToWide(e.what()).c_str());
        return E_INVALIDARG;
    }
    if (isDebugLogEnabled())
        logError(L"StartUpload, vPath=%ls flag=%d", request.destination.c_str(), static_cast<int>(request.kind));
    return startUpload(request, out);
}

// Works in a fixed order: settle the path for the kind, confine it, apply the disposition,
// register the session, open the file, write the first chunk, then create the medium and its
// shares. Kind 4 ends after the first chunk and gets no medium. The session and its open file
// outlive the call; SendData and StopUpload find them by uploadId.
int32_t CKivFileManager::startUpload(const kiv::contracts::StartUploadRequest& request, VARIANT* out)
{
    const std::wstring& login = request.login;
    const int32_t uploadId = request.uploadId;
    std::wstring destination = request.destination;
    const int32_t kind = request.kind;
    int32_t disposition = request.disposition;
    const bool standalone = request.standalone;
    const VARIANT& firstBytes = request.firstBytes.get();
    const VARIANT& shares = request.shares.get();
    const auto pairs = readPairs(request.properties.get());

    std::wstring source = L"web", mediaType;
    // Where a name occurs twice the last pair wins. A "virtualPath" pair replaces the destination
    // before any kind looks at it, so it goes through the same checks as the destination element.
    for (const auto& [name, value] : pairs) {
        if (name == L"source") source = value;
        else if (name == L"mediaType") mediaType = value;
        else if (name == L"virtualPath") destination = value;
    }

    CUser user(login, L"", L"", L"", L"");
    if (kind != 4) {
        if (!loginKnown(login)) throw VekNotFoundException(L"CKivFileManager::StartUpload : unknown login");
        user.getWinLogin(true);
        const std::size_t dot = destination.rfind(L'.');
        // Without a stated type the extension decides, dot included: "song.mp3" asks for ".mp3".
        // This must come before "%DEFAULT%" is replaced, because the media type picks the folder.
        if (mediaType.empty() && dot != std::wstring::npos && dot != 0)
            mediaType = user.getUploadSettingName(destination.substr(dot));
    }
    if (destination.find(L"%DEFAULT%") != std::wstring::npos)
        resolveDefaultUploadFolder(user, destination, mediaType);

    std::wstring path, target;
    bool confined = true;
    if (kind == 4) {
        path = destination;
    } else if (kind == 2 || kind == 3) {
        // For these kinds the destination names the medium that the thumbnail or voice tag belongs
        // to, not a place for the bytes. The bytes go to a temporary file, which finishThumbnail
        // or finishVoiceTag reads at the end.
        target = destination;
        std::wstring temp = CFileTools::createTempFileName();
        if (temp.empty()) return E_FAIL;
        // Only the unique name is wanted: the upload is written under that name plus an extension,
        // so the placeholder would be left behind as a stray file.
        CFileTools::removePath(CStdStr<wchar_t>(temp));
        std::wstring extension = kind == 2 ? L".jpg" : L".spx";
        if (kind == 2)
            for (const auto& [name, value] : pairs) {
                const std::size_t dot = value.rfind(L'.');
                if (name == L"filename" && dot != std::wstring::npos && dot != 0) extension = value.substr(dot);
            }
        extension = lower(extension);
        if (kind == 2) {
            static const wchar_t* const accepted[] = {L"jpg", L"bmp", L"gif", L"jpe", L"tif", L"tiff", L"png", L"jpeg"};
            const std::wstring after = extension.substr(1);
            // Only the beginning of the extension is compared, so "jpeg" already matches through
            // "jpe". A bare "." leaves an empty text here, matches nothing and is refused.
            if (std::none_of(std::begin(accepted), std::end(accepted),
                             [&](const wchar_t* a) { return after.compare(0, std::wcslen(a), a) == 0; }))
                return kUnsupportedType;
            // The prefix comparison would let "jpg/x" through, and the slash would move the file
            // out of the temporary folder's own level.
            if (extension.find(L'/') != std::wstring::npos) return kUnsupportedType;
        }
        path = temp + extension;
        mediaType = kind == 2 ? L"thumbnail" : L"voiceTag";
        disposition = 2;
        confined = false; // the private temporary folder
    } else if (kind == 1) {
        source = L"local";
        replaceAll(destination, L'\\', L'/');
        const std::size_t slash = destination.rfind(L'/');
        // A virtual path must name a file below its root folder.
        if (slash != std::wstring::npos && slash != 0 && slash + 1 < destination.size())
            path = m_owner->GetPathFromVPath(destination, login);
        // Cut down to the virtual folder, last slash included: "/Music/Rock/a.mp3" leaves
        // "/Music/Rock/". This is what the medium's description gets as virtualPath below, so the
        // cut must come after the path has been resolved.
        if (slash != std::wstring::npos && slash != 0) destination.resize(slash + 1);
        if (path.empty()) {
            logWarn(L"CKivFileManager::StartUpload : resolving virtual path failed %ls", destination.c_str());
            return VEK_R_NOTFOUND;
        }
    } else {
        source = L"local";
        replaceAll(destination, L'\\', L'/');
        path = expandLeadingToken(destination, user.getWinLogin(true));
    }

    // Everything a client names is confined to the login's folders before
    // the file system is touched.
    Destination place;
    if (confined) {
        const int32_t refused = confine(path, uploadFolders(user), place);
        if (refused) {
            logWarn(L"CKivFileManager::StartUpload : destination refused %ls", path.c_str());
            return refused;
        }
    } else {
        const std::string bytes = wideToFileName(path);
        const std::size_t slash = bytes.rfind('/');
        place.folder = bytes.substr(0, slash);
        place.name = bytes.substr(slash + 1);
    }
    // From here on the path is built from the resolved folder. The session, the notification lock,
    // the open and the medium must all use this one spelling, since they find each other by it.
    path = place.path();

    {
        const int folderFd = ::open(place.folder.c_str(), O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) return errnoResult(errno);
        const bool present = exists(folderFd, place.name);
        int32_t refused = 0;
        if (disposition == 1 && present) {
            logWarn(L"CKivFileManager::StartUpload : CREATE_NEW mode, file already exists %ls", path.c_str());
            refused = VEK_R_ACCESSDENIED;
        } else if (disposition == 3 && !present) {
            logWarn(L"CKivFileManager::StartUpload : OPEN_EXISTING mode, file doesn't exists");
            refused = VEK_R_NOTFOUND;
        } else if (disposition == 6 && present) {
            // For "song.mp3" the candidates are "song (2).mp3", "song (3).mp3" and so on. A name
            // without a dot, or with its only dot in front such as ".cover", is taken whole as the
            // stem and gets the number at its end.
            const std::size_t dot = place.name.rfind('.');
            const std::string stem = dot == std::string::npos || dot == 0 ? place.name : place.name.substr(0, dot);
            const std::string extension = stem.size() == place.name.size() ? std::string() : place.name.substr(dot);
            std::string name;
            for (int n = 2; n <= kMaxNumberedNames; ++n) {
                name = stem + " (" + std::to_string(n) + ")" + extension;
                if (!exists(folderFd, name)) break;
                // An empty name after the loop means that no candidate was free. A free one is
                // only a finding of the moment; the exclusive open for disposition 6 settles a
                // race for it.
                name.clear();
            }
            if (name.empty()) refused = VEK_R_ACCESSDENIED;
            place.name = name;
            path = place.path();
        }
        ::close(folderFd);
        if (refused) return refused;
    }

    {
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        // An id in use is refused before anything is locked or opened, so the running upload of
        // that id is not disturbed.
        if (m_sessions.count(uploadId)) return E_INVALIDARG;
        logDebug(L"Uploading file to %ls", path.c_str());
        // Taken before the file appears on disk, so that it is in force for the very first write.
        // The failure paths up to the first chunk and StopUpload release it with the same path.
        CFolderMonitor::lockFileNotification(path);
        UploadInfo session;
        session.uploadId = uploadId;
        session.mediaType = mediaType;
        session.login = login;
        session.standalone = standalone;
        // Only the kinds that StopUpload treats specially are kept; 1 and the rest become 0, an
        // ordinary file.
        session.kind = kind == 2 || kind == 3 || kind == 4 ? kind : 0;
        if (kind == 2 || kind == 3) session.target = target;
        m_sessions[uploadId] = session;
    }
    // The session is registered before the file is opened, because a failed write marks the
    // session and needs to find it.
    int32_t result = openUploadFile(uploadId, login, disposition, path);
    if (result == 0) {
        const ByteView bytes = viewOf(firstBytes);
        result = writeUploadData(uploadId, 0, bytes.length, bytes.data);
        // Opening has succeeded here, so there is a file to close and delete. After a failed open
        // nothing is on the list and only the session and the lock are undone.
        if (result != 0) closeUploadFile(uploadId, true);
    }
    if (result != 0) {
        CFolderMonitor::unlockFileNotification(path);
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        m_sessions.erase(uploadId);
        return result;
    }
    if (kind == 4) return 0;

    // The medium's description: the fixed part, then the client's pairs.
    const auto carried = [&](const wchar_t* name) {
        return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
    };
    std::vector<std::pair<std::wstring, std::wstring>> description;
    description.emplace_back(L"path", path);
    // The values worked out here step back when the client sends its own, so that a name does not
    // appear twice in the description.
    if (kind == 1 && !carried(L"virtualPath")) description.emplace_back(L"virtualPath", destination);
    if (!carried(L"source")) description.emplace_back(L"source", source);
    if (!carried(L"mediaType")) description.emplace_back(L"mediaType", mediaType);
    // The file's own path is the one written; a pair cannot point the medium
    // elsewhere, nor carry a command of the medium manager.
    for (const auto& pair : pairs)
        if (pair.first != L"path" && pair.first != L"forceThumbnailCreation" && !isPropertyCommandKey(pair.first))
            description.push_back(pair);

    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) return E_FAIL;
    if (kind == 2 || kind == 3) {
        const std::wstring targetPath = CMedium(holder.get(), target).getProperty(L"path");
        if (targetPath.empty()) {
            // A thumbnail or voice tag of no medium would name a file of nothing.
            logWarn(L"CKivFileManager::StartUpload : no medium %ls", target.c_str());
            closeUploadFile(uploadId, true);
            CFolderMonitor::unlockFileNotification(path);
            std::lock_guard<std::mutex> lock(m_sessionsLock);
            m_sessions.erase(uploadId);
            return VEK_R_NOTFOUND;
        }
        const std::wstring suffix = kind == 2 ? L".jpg" : L".spx";
        // The name is put behind the target's full file name: "/m/a.mp3" gives "/m/a.mp3.jpg", and
        // when that is taken "/m/a.mp3.jpg.jpg". For a voice tag a medium in the database also
        // makes a name taken, even when no file is there.
        std::wstring named = targetPath + suffix;
        CMedium probe(named, holder.get(), L"");
        const auto taken = [&](const std::wstring& candidate) {
            if (CFileTools(CStdStr<wchar_t>(candidate)).exists()) return true;
            if (kind != 3) return false;
            probe.resetPath(candidate);
            return probe.getDBId() > 0;
        };
        for (int n = 0; taken(named) && n < kMaxNumberedNames; ++n) named += suffix;
        // The medium is described under the name beside its target, while the bytes stay in the
        // temporary file. The session keeps no copy of the new path; the finish methods read it
        // back from the medium.
        description[0].second = named;
        description.insert(description.begin() + 1, {L"forceThumbnailCreation", named});
    }
    HeldVariant media, medium;
    VUtil::CreateArray(medium.v, VT_VARIANT, static_cast<LONG>(description.size()));
    for (std::size_t i = 0; i < description.size(); ++i)
        VUtil::PutPair(medium.v, static_cast<LONG>(i), description[i].first, description[i].second);
    VUtil::CreateArray(media.v, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(media.v, 0, medium.v);
    std::vector<std::wstring> ids;
    result = m_owner->AddMedia(source, media.v, {login}, true, ids);
    if (result < 0) {
        logWarn(L"CKivFileManager::StartUpload : AddMedium failed %X", static_cast<unsigned>(result));
        return result;
    }
    const std::wstring mediumId = ids.empty() ? std::wstring() : ids.front();
    if (mediumId.empty()) return result;
    {
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        auto session = m_sessions.find(uploadId);
        // The session is looked up again because the lock was free during AddMedia and a
        // StopUpload may have ended the upload meanwhile. The id recorded here is what lets
        // StopUpload remove the medium after an abort.
        if (session != m_sessions.end()) session->second.mediumId = mediumId;
    }
    if (out) {
        HeldVariant answer;
        VUtil::CreateArray(answer.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(answer.v, 0, mediumId);
        VariantClear(out);
        *out = answer.v;
        // The array was handed over by a plain struct copy, so the holder is emptied to leave out
        // as its single owner.
        VariantInit(&answer.v);
    }
    if (shares.vt != VT_EMPTY && VUtil::GetArrayLength(shares) > 0) {
        HeldVariant newIds, shared;
        VUtil::CreateArray(newIds.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(newIds.v, 0, mediumId);
        int32_t shareResult;
        try {
            shareResult = m_owner->AddSharedMedia(login, shares, newIds.v, &shared.v);
        } catch (const VekException& e) {
            shareResult = e.getCode();
        }
        if (shareResult < 0) {
            // The session, its file and the new medium stay.
            logWarn(L"CKivFileManager::StartUpload : AddSharedMedia failed %X", static_cast<unsigned>(shareResult));
            return shareResult;
        }
        if (out && shared.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(shared.v) > 0) {
            HeldVariant first;
            VUtil::GetElement_VARIANT(shared.v, 0, first.v);
            VUtil::PutElement_VARIANT(*out, 1, first.v);
        }
        result = shareResult;
    }
    if ((kind == 2 || kind == 3) && !standalone) {
        holder->connection->BeginTransactionTimed(30000, false);
        CMedium owner(holder.get(), target);
        // Links the new medium to the one it illustrates or speaks for. A standalone upload leaves
        // the target medium unchanged.
        owner.updatePropertyValue(kind == 2 ? L"thumbnailId" : L"voiceTagId", mediumId, nullptr, false);
        holder->connection->CommitTransaction();
    } else if (kind != 2 && kind != 3 && !standalone) {
        // The folder of an ordinary upload becomes a root folder of the login for this media type,
        // unless it already is one. For a file directly under "/" the cut leaves nothing, hence
        // the replacement.
        std::wstring folder = path.substr(0, path.rfind(L'/'));
        if (folder.empty()) folder = L"/";
        const std::wstring rootType = CUser::normalizeMediaType(mediaType);
        bool added = false;
        if (!rootType.empty() && !user.hasRootPath(*holder, folder, rootType) &&
            holder->connection->BeginTransactionTimed(20000, false)) {
            std::vector<int64_t> removed;
            added = user.addRootPath(*holder, folder, rootType, removed) == 0;
            holder->connection->CommitTransaction();
            // Cleared only after the commit, so that a table built anew can see the added root
            // folder.
            if (added) m_owner->clearRootFolderTable();
        }
        if (!added) logDebug(L"StartUpload : root path already present");
    }
    return result;
}

int32_t CKivFileManager::openUploadFile(int32_t uploadId, const std::wstring&, int32_t disposition,
                                        const std::wstring& path)
{
    logDebug(L"Uploading file %d to %ls mode %d", uploadId, path.c_str(), disposition);
    const std::string bytes = wideToFileName(path);
    const std::size_t slash = bytes.rfind('/');
    const std::string folder = slash == 0 ? "/" : bytes.substr(0, slash);
    const int folderFd = ::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return errnoResult(errno);
    // O_NOFOLLOW refuses a link standing at the final name; otherwise the write would go to the
    // link's target, past the folder check in confine.
    const int fd = ::openat(folderFd, bytes.substr(slash + 1).c_str(), openFlags(disposition) | O_NOFOLLOW | O_CLOEXEC,
                            0644);
    // Saved at once, since the close that follows may overwrite errno.
    const int error = errno;
    ::close(folderFd);
    if (fd < 0) {
        logWarn(L"CKivFileManager::openUploadFile : cannot open %ls (%d)", path.c_str(), error);
        return errnoResult(error);
    }
    auto file = std::make_unique<TUploadFile>();
    file->path = path;
    file->uploadId = uploadId;
    file->fd = fd;
    std::lock_guard<std::mutex> lock(m_filesLock);
    m_files.push_back(std::move(file));
    return 0;
}

int32_t CKivFileManager::writeUploadData(int32_t uploadId, int32_t, std::size_t length, const void* bytes)
{
    int error = 0;
    {
        // The lock is held for the whole write. It keeps closeUploadFile from closing the
        // descriptor in the middle and keeps two chunks of one upload from mixing; the cost is
        // that other uploads wait meanwhile.
        std::lock_guard<std::mutex> lock(m_filesLock);
        auto file = std::find_if(m_files.rbegin(), m_files.rend(), [&](const auto& f) { return f->uploadId == uploadId; });
        if (file == m_files.rend()) return VEK_R_NOTFOUND;
        const char* at = static_cast<const char*>(bytes);
        while (length > 0) {
            const ssize_t written = ::write((*file)->fd, at, length);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                // A write that accepts nothing is treated as a full disk, because repeating it
                // could loop forever. A short write is no error: the loop goes on with the rest,
                // so 100 bytes of which 60 were taken continue at byte 60.
                error = written < 0 ? errno : ENOSPC;
                break;
            }
            at += written;
            length -= static_cast<std::size_t>(written);
        }
    }
    if (error == 0) return 0;
    logWarn(L"CKivFileManager::writeUploadData : write failed for upload %d (%d)", uploadId, error);
    // Called after the files lock is released. StopUpload takes the sessions lock and then the
    // files lock, so taking them here in the opposite order could deadlock.
    markFailed(uploadId);
    return error == EACCES || error == EPERM ? VEK_R_ACCESSDENIED : E_FAIL;
}

void CKivFileManager::markFailed(int32_t uploadId)
{
    std::lock_guard<std::mutex> lock(m_sessionsLock);
    auto session = m_sessions.find(uploadId);
    if (session != m_sessions.end()) session->second.failed = true;
}

int32_t CKivFileManager::closeUploadFile(int32_t uploadId, bool remove)
{
    std::unique_ptr<TUploadFile> file;
    {
        std::lock_guard<std::mutex> lock(m_filesLock);
        auto found = std::find_if(m_files.rbegin(), m_files.rend(), [&](const auto& f) { return f->uploadId == uploadId; });
        if (found == m_files.rend()) return VEK_R_NOTFOUND;
        // The record leaves the list under the lock, so one caller alone gets to close the
        // descriptor, and a later write for this id finds no file.
        file = std::move(*found);
        // A reverse iterator's base() points one element further on. In A, B, C with B found,
        // base() is C and next(found).base() is B, the one to erase.
        m_files.erase(std::next(found).base());
    }
    const bool closed = ::close(file->fd) == 0;
    if (remove) CFileTools::removePath(CStdStr<wchar_t>(file->path));
    // close can report a write error that was held back until now, so its result counts as part of
    // the upload. When StopUpload calls, the session is already gone and the mark has no effect;
    // it goes by the E_FAIL instead.
    if (!closed) {
        markFailed(uploadId);
        return E_FAIL;
    }
    return 0;
}

int32_t CKivFileManager::SendData(const VARIANT& in)
{
    VUtil::checkArrayType(in, VT_VARIANT, 3, true, L"CKivFileManager::SendData");
    const int32_t uploadId = longAt(in, 0);
    const int32_t ignored = longAt(in, 1);
    // The chunk is written from the request itself: a copy of each chunk
    // was made and freed for every call, and freeing it at the heap's top
    // gave the memory back to the system and took it again each time.
    void* elements = nullptr;
    // The array stays locked until the write is done, since the view points into it. Every way out
    // after this line has to release it, the one that throws included.
    if (SafeArrayAccessData(in.parray, &elements) != S_OK) return E_INVALIDARG;
    const VARIANT& bytes = static_cast<const VARIANT*>(elements)[2];
    if (!isByteArray(bytes)) {
        SafeArrayUnaccessData(in.parray);
        logWarn(L"Invalid variant format: %d (expected %d or %d)", static_cast<int>(bytes.vt), kBytes, kSignedBytes);
        throw std::string("CheckType failed");
    }
    bool known;
    {
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        known = m_sessions.count(uploadId) > 0;
    }
    const ByteView view = viewOf(bytes);
    // An id without a session is an invalid argument; a session whose file is already closed gets
    // not found from writeUploadData.
    const int32_t result = known ? writeUploadData(uploadId, ignored, view.length, view.data) : E_INVALIDARG;
    SafeArrayUnaccessData(in.parray);
    return result;
}

int32_t CKivFileManager::StopUpload(const VARIANT& in)
{
    VUtil::checkArrayType(in, VT_VARIANT, 2, true, L"CKivFileManager::StopUpload");
    const int32_t uploadId = longAt(in, 0);
    const int32_t given = longAt(in, 1);
    // 0 completes the upload; 1 and every other value, folded to -1, abandon it. The difference
    // between the last two shows only in the log.
    int32_t status = given == 0 ? 0 : given == 1 ? 1 : -1;
    UploadInfo session;
    std::wstring path;
    {
        // Takes the session out first, so a second StopUpload or a late SendData for the id is
        // refused. The path is copied here because closeUploadFile destroys the record that holds
        // it. Sessions lock before files lock is the order to keep.
        std::lock_guard<std::mutex> sessionLock(m_sessionsLock);
        auto found = m_sessions.find(uploadId);
        if (found == m_sessions.end()) return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> filesLock(m_filesLock);
            auto file = std::find_if(m_files.rbegin(), m_files.rend(),
                                     [&](const auto& f) { return f->uploadId == uploadId; });
            if (file != m_files.rend()) path = (*file)->path;
        }
        session = found->second;
        m_sessions.erase(found);
    }
    int32_t result = closeUploadFile(uploadId, status != 0 || session.failed);
    // A file whose writes failed is incomplete: it goes with its medium.
    if (status == 0 && (session.failed || result == E_FAIL)) {
        // Turning the status makes the branch below remove the medium as for an abandoned upload.
        // After failed writes the file is already deleted by the close; the removal that follows
        // matters when only the close itself failed.
        status = -1;
        CFileTools::removePath(CStdStr<wchar_t>(path));
        if (result == 0) result = E_FAIL;
    }
    try {
        if (status != 0 && session.kind != 4 && !session.mediumId.empty()) {
            HeldVariant media, description;
            VUtil::CreateArray(description.v, VT_VARIANT, 1);
            VUtil::PutPair(description.v, 0, L"kivMediumId", session.mediumId);
            VUtil::CreateArray(media.v, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(media.v, 0, description.v);
            const int32_t removed = m_owner->RemoveImportedMedia(L"local", media.v, {session.login}, true, true);
            if (removed < 0)
                logWarn(L"CKivFileManager::StopUpload : status %d, failed to delete medium !! %X", status,
                        static_cast<unsigned>(removed));
            // An upload that failed keeps E_FAIL even when its medium was removed without trouble.
            // One that the client abandoned answers with the result of the removal, normally the
            // only thing that can still go wrong.
            if (result != E_FAIL || removed < 0) result = removed;
        } else if (status == 0 && session.kind == 2) {
            finishThumbnail(session, path);
        } else if (status == 0 && session.kind == 3) {
            finishVoiceTag(session, path);
        }
    } catch (const std::string& text) {
        logWarn(L"CKivFileManager::StopUpload threw exception : %ls", kiv::platform::utf8ToWide(text).c_str());
        result = E_INVALIDARG;
    }
    CFolderMonitor::unlockFileNotification(path);
    return result;
}

// Has the uploaded image resized and stores the result under the thumbnail medium's path, and for
// audio targets also in the file's own tag. An image that cannot be processed costs only the
// thumbnail: the steps are skipped and StopUpload's result does not change.
void CKivFileManager::finishThumbnail(const UploadInfo& session, const std::wstring& path)
{
    HeldVariant image;
    try {
        HeldVariant in, out, code;
        VUtil::CreateArray(in.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(in.v, 0, path);
        VUtil::PutElement_long(in.v, 1, 500);
        VUtil::PutElement_long(in.v, 2, 500);
        VUtil::PutElement_short(in.v, 3, -1);
        const HRESULT sent =
            m_owner->vekRequest(L"TzImageProcessor", L"Resize Image And Get Bytes", in.v, &out.v, VEK_NOFLAGS, &code.v);
        // The reply carries the processor's out-parameters as its element 0;
        // the image is their element 1.
        if (sent == 0 && code.v.vt != VT_EMPTY && VUtil::GetSingleRetcode(code.v) == 0 &&
            VUtil::GetArrayLengthEmpty(out.v) > 0) {
            HeldVariant reply;
            VUtil::GetElement_VARIANT(out.v, 0, reply.v);
            if (reply.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(reply.v) > 1)
                VUtil::GetElement_VARIANT(reply.v, 1, image.v);
            // Whatever is not a byte array is dropped here, because the code below takes any
            // non-empty value as image bytes.
            if (!isByteArray(image.v)) VariantClear(&image.v);
        }
    } catch (const std::string& text) {
        logWarn(L"Resize Image And Get Bytes threw exception %ls", kiv::platform::utf8ToWide(text).c_str());
    } catch (const VekException&) {
        VariantClear(&image.v);
    }
    if (image.v.vt != VT_EMPTY) {
        auto holder = MediaAutoReleaseConnection::forLogin(session.login);
        std::wstring thumbnailPath, targetPath, targetType;
        if (holder && holder->connection) {
            thumbnailPath = CMedium(holder.get(), session.mediumId).getProperty(L"path");
            CMedium target(holder.get(), session.target);
            targetPath = target.getProperty(L"path");
            targetType = target.getProperty(L"mediaType");
        }
        if (!thumbnailPath.empty()) {
            HeldVariant in, out, code;
            VUtil::CreateArray(in.v, VT_VARIANT, 2);
            VUtil::PutElement_wstring(in.v, 0, thumbnailPath);
            VUtil::PutElement_VARIANT(in.v, 1, image.v);
            m_owner->vekRequest(L"TzImageProcessor", L"Add To Thumb DB", in.v, &out.v, VEK_NOFLAGS, &code.v);
        }
        // The tag is written only when tag writing is enabled, the upload is tied to its target,
        // and the target is an audio file still on disk.
        if (m_owner->isTagWritingEnabled() && !session.standalone && targetType.find(L"audio") != std::wstring::npos &&
            CFileTools(CStdStr<wchar_t>(targetPath)).exists()) {
            const std::wstring extension = path.substr(path.rfind(L'.'));
            const std::wstring temp = std::wstring(CFileTools::createTempFileName()) + extension;
            const ByteView bytes = viewOf(image.v);
            // setTag is given a file path and not bytes, so the resized image goes through a
            // second temporary file, which is removed once the tag call has returned.
            if (CFileTools(CStdStr<wchar_t>(temp)).writeBytes(bytes.data, bytes.length)) {
                if (auto source = FileSystemMediaSource::create(m_owner))
                    source->setTag(targetPath, L"thumbnailUrl", temp);
                CFileTools::removePath(CStdStr<wchar_t>(temp));
            }
        }
    }
    // The upload was only the source for the processor, so it goes whether or not an image came
    // back.
    CFileTools::removePath(CStdStr<wchar_t>(path));
}

// Has the recording converted from the temporary file straight to the path of the voice-tag
// medium, which until then names a file not yet written. A failed conversion is only logged.
void CKivFileManager::finishVoiceTag(const UploadInfo& session, const std::wstring& path)
{
    std::wstring voicePath;
    if (auto holder = MediaAutoReleaseConnection::forLogin(session.login))
        if (holder->connection) voicePath = CMedium(holder.get(), session.mediumId).getProperty(L"path");
    if (!voicePath.empty() && !path.empty()) {
        HeldVariant in, out, code;
        VUtil::CreateArray(in.v, VT_VARIANT, 5);
        VUtil::PutElement_wstring(in.v, 0, L"audio/ogg");
        VUtil::PutElement_wstring(in.v, 1, path);
        VUtil::PutElement_long(in.v, 2, 0);
        VUtil::PutElement_wstring(in.v, 3, voicePath);
        VUtil::PutElement_wstring(in.v, 4, L"audiow0x640y480b350");
        bool done = false;
        try {
            const HRESULT sent = m_owner->vekRequest(L"ANY", L"RecordDeviceStart", in.v, &out.v, VEK_NOFLAGS, &code.v);
            // Both must hold: the request was delivered, and the handler's own return code is 0.
            // Delivery alone says nothing about the conversion.
            done = sent == 0 && code.v.vt != VT_EMPTY && VUtil::GetSingleRetcode(code.v) == 0;
        } catch (const VekException&) {
            done = false;
        }
        if (done)
            logDebug(L"Conversion from speex to wma succeeded ! \nsource : %ls \ndest : %ls", path.c_str(),
                     voicePath.c_str());
        else
            logWarn(L"Conversion from speex to wma failed ! \nsource : %ls \ndest : %ls", path.c_str(),
                    voicePath.c_str());
    }
    CFileTools::removePath(CStdStr<wchar_t>(path));
}
