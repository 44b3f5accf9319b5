/*
 * Answers bus requests for files and their sizes, log tails, background zips, grouped requests to
 * other satellites and a few facts about the installation. Library files are resolved to their
 * real path and held against root folders asked for over the bus; logs and the module's own zips
 * are let through by rules of their own. CreateZip enters a job in m_zips, GetFile reads the
 * result by its path and DeleteTempFile takes it out again. m_zipLock guards that map, while the
 * jobs are shared pointers, so that slow work on them runs outside the lock.
 */
#include "kiv/requestproxy/KivRequestProxySatellite.h"

#include "kiv/foundation/FileAccessGuard.h"
#include "kiv/foundation/SystemFolders.h"
#include "kiv/requestproxy/ZipJob.h"
#include "kiv/requestproxy/ZipTree.h"

#include "kiv/vekclient/RelayAllowList.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/contracts/RootFoldersAnswer.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <thread>

namespace {

const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t kKivKey[] = L"Software\\Dorvane\\Kiv";
constexpr int kOutOfMemory = 8;

using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

// Closes its descriptor at the end of the scope, which the early returns below rely on; -1 stands
// for none. It must not be copied, since both copies would close the same descriptor.
struct Descriptor {
    int fd{-1};
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

/// Moves value into *out (when there is one).
void answer(VARIANT* out, HeldVariant& value)
{
    if (!out)
        return;
    VariantClear(out);
    *out = value.v;
    // The structure was copied bit by bit, so the source is emptied here: the string or array now
    // belongs to *out alone and is not freed a second time with value.
    VariantInit(&value.v);
}

/// A 64-bit position of a GetFile parameter: negative values give 0.
uint64_t position(const VARIANT& value, const wchar_t* typeError)
{
    // A VT_I4 of -5 gives 0 and a VT_UI4 of 5 gives 5. A type outside these four, a string for
    // instance, throws; GetFile does not catch it, so it passes on to that method's caller.
    switch (value.vt) {
    case VT_I4:
        return value.lVal < 0 ? 0 : static_cast<uint64_t>(value.lVal);
    case VT_UI4:
        return value.ulVal;
    case VT_I8:
        return value.llVal < 0 ? 0 : static_cast<uint64_t>(value.llVal);
    case VT_UI8:
        return value.ullVal;
    default:
        throw VekInvalidParameterException(typeError);
    }
}

/// Reads up to count bytes at offset into bytes (resized to what came).
void readAt(int fd, uint64_t offset, uint64_t count, std::vector<unsigned char>& bytes)
{
    bytes.resize(static_cast<std::size_t>(count));
    std::size_t got = 0;
    // pread may deliver less than asked, so the loop goes on until the count is reached. An
    // interrupted call is repeated; end of file or an error ends the loop, and the bytes read so
    // far are kept. A file that shrank meanwhile therefore gives a shorter result, not an error.
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
}

/// Whether realFile is one of this installation's logs, which are served
/// though they lie in the private state.
bool isLogFile(const std::string& realFile)
{
    return FileAccessGuard::isInside(realFile, {wideToFileName(CFileTools::getLogFolder())});
}

std::string parentOf(const std::string& path)
{
    // "/tmp/zips/a.zip" gives "/tmp/zips"; a name directly under the root, or one without a slash,
    // gives an empty string.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

KivRequestProxySatellite::KivRequestProxySatellite() = default;

KivRequestProxySatellite::~KivRequestProxySatellite()
{
    // Disconnecting comes first: were the builds stopped before it, a CreateZip arriving in
    // between could enter a new job that stopZips no longer sees.
    Disconnect();
    stopZips();
}

void KivRequestProxySatellite::DeclareServices()
{
    using Member = VekSatelliteDelegateMember<KivRequestProxySatellite>;
    using Handler = int (KivRequestProxySatellite::*)(const wchar_t*, const VARIANT&, VARIANT*);
    // The names are what callers send over the bus, so changing one breaks them. A new service
    // needs one row here and a handler of the common signature.
    const struct {
        const wchar_t* name;
        const wchar_t* help;
        Handler handler;
    } services[] = {
        {L"QueryFileSize", L"Get file size", &KivRequestProxySatellite::QueryFileSize},
        {L"GetFile", L"Download a file", &KivRequestProxySatellite::GetFile},
        {L"my-KIV_GetVersion", L"Get Kiv version", &KivRequestProxySatellite::GetVersion},
        {L"my-KIV_TailLog", L"", &KivRequestProxySatellite::TailLog},
        {L"MultiRequest", L"", &KivRequestProxySatellite::MultiRequest},
        {L"CreateZip", L"", &KivRequestProxySatellite::CreateZip},
        {L"DeleteTempFile", L"", &KivRequestProxySatellite::DeleteTempFile},
        {L"GetKivDataFolder", L"", &KivRequestProxySatellite::GetKivDataFolder},
        {L"GetKivConfig", L"", &KivRequestProxySatellite::GetKivConfig},
        {L"GenerateCrash", L"", &KivRequestProxySatellite::GenerateCrash},
    };
    for (const auto& service : services)
        AddService(service.name, service.help, new Member(this, service.handler));
}

std::string KivRequestProxySatellite::zipFolder()
{
    // Trailing slashes go because DeleteTempFile compares this text with parentOf, which returns
    // none: "/tmp/zips/" becomes "/tmp/zips". An empty folder stays empty, and callers test for
    // that.
    std::string folder = wideToFileName(CFileTools::getTempSubFolder(CStdStr<wchar_t>(L"zips")));
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// With a user, the root folders of that login; with null, those of the logins the library lists. A
// request that fails adds no roots, so trouble on the bus narrows what may be served and never
// widens it.
std::vector<std::string> KivRequestProxySatellite::libraryRoots(const std::wstring* user)
{
    std::vector<std::wstring> logins;
    if (user) {
        logins.push_back(*user);
    } else {
        HeldVariant none, out, codes;
        if (Request(L"KivMediaV2", L"ListAccountInfo", none.v, &out.v, VEK_NOFLAGS, &codes.v) == 0) {
            try {
                // Two results count: Request's own return value tells whether the call went
                // through, the code in codes what the service made of it. The answer is read only
                // when both are 0.
                if (VUtil::GetSingleRetcode(codes.v) == 0)
                    AccountInfoAnswer::visit(out.v, [&](const AccountInfoAnswer::Account& account) {
                        logins.push_back(account.login);
                        return true;
                    });
            } catch (const VekException& error) {
                logWarn(L"ListAccountInfo: %ls", error.getMessage());
            }
            // Placed behind the try block so that the answer is wiped after an exception too.
            AccountInfoAnswer::wipe(out.v);
        }
    }
    std::vector<std::string> roots;
    // One request per login. A login whose request fails or whose answer is malformed is passed
    // over, and the others still contribute; folders that logins share appear more than once.
    for (const std::wstring& login : logins) {
        HeldVariant in, out, codes;
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_wstring(in.v, 0, login);
        if (Request(L"KivMediaV2", L"GetRootFolders", in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0)
            continue;
        try {
            if (VUtil::GetSingleRetcode(codes.v) != 0)
                continue;
            RootFoldersAnswer::visit(out.v, [&](const std::wstring& path) {
                if (!path.empty())
                    roots.push_back(wideToFileName(path));
            });
        } catch (const VekException& error) {
            logWarn(L"GetRootFolders: %ls", error.getMessage());
        }
    }
    return roots;
}

// The job of a zip this module made, or null. The caller's text is normalised before the search,
// so "/tmp/zips/x/../a.zip" finds "/tmp/zips/a.zip". The shared pointer keeps the job alive even
// if DeleteTempFile removes its entry meanwhile.
std::shared_ptr<ZipJob> KivRequestProxySatellite::findZip(const std::string& path)
{
    // Compared by name in the zips folder, lexically: a zip being built has
    // no file under its name yet.
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> guard(m_zipLock);
    const auto found = m_zips.find(normal);
    return found == m_zips.end() ? nullptr : found->second;
}

bool KivRequestProxySatellite::mayServe(const std::string& realFile)
{
    // Logs are tested first because they need no bus request. Any other file must lie in some
    // login's root and also pass the system folder check, which runs second and so logs its
    // warning just for files inside the roots.
    if (isLogFile(realFile))
        return true;
    return FileAccessGuard::isInside(realFile, libraryRoots(nullptr)) && !refusedWhateverTheRoots(realFile);
}

// True means refuse, the opposite sense of mayServe.
bool KivRequestProxySatellite::refusedWhateverTheRoots(const std::string& realFile)
{
    // The roots are the library's answer: the system's folders and the
    // private state stay closed even when an answer names them.
    if (!SystemFolders::refusesFile(realFile))
        return false;
    logWarn(L"%ls lies in a system folder or the data root's private files", fileNameToWide(realFile).c_str());
    return true;
}

void KivRequestProxySatellite::reapZips()
{
    // Finished jobs are gathered under the lock and reaped after it is released, so that a slow
    // reap does not hold up findZip. The copied pointers keep failed jobs alive once they are
    // erased from the map.
    std::vector<std::shared_ptr<ZipJob>> finished;
    {
        std::lock_guard<std::mutex> guard(m_zipLock);
        for (auto it = m_zips.begin(); it != m_zips.end();) {
            if (it->second->finished()) {
                finished.push_back(it->second);
                // Failed jobs leave the map here. Successful ones stay, since GetFile and
                // DeleteTempFile still look them up; they are therefore reaped again on later
                // calls, and reap has to bear that.
                if (!it->second->succeeded()) {
                    it = m_zips.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    for (const auto& job : finished)
        job->reap();
}

// Swapping empties the map in one step under the lock; the cancelling, which may take time,
// follows without it.
void KivRequestProxySatellite::stopZips()
{
    std::map<std::string, std::shared_ptr<ZipJob>> zips;
    {
        std::lock_guard<std::mutex> guard(m_zipLock);
        zips.swap(m_zips);
    }
    for (auto& zip : zips)
        zip.second->cancel();
}

// Turns a user's media list into real paths, all or nothing: the first path outside the roots or
// in a closed folder refuses the whole list. paths may then already hold earlier entries, so
// callers must look at the code before using it. The roots are this user's alone, whereas mayServe
// takes those of all listed logins.
int KivRequestProxySatellite::resolveServed(const std::wstring& user, const VARIANT& list,
                                            std::vector<std::string>& paths)
{
    std::vector<std::wstring> found;
    const int code = m_mediaLists.GetMediumListPath(user, list, found);
    if (code != 0)
        return code;
    const std::vector<std::string> roots = libraryRoots(&user);
    for (const std::wstring& path : found) {
        // The check is made on the resolved path, so a link inside a library folder is judged by
        // where it leads. The same resolved path is handed on, which keeps later steps on the name
        // that was checked.
        const std::string real = FileAccessGuard::realPath(wideToFileName(path));
        if (!FileAccessGuard::isInside(real, roots)) {
            logWarn(L"%ls lies outside the library's folders", path.c_str());
            return VEK_R_ACCESSDENIED;
        }
        if (refusedWhateverTheRoots(real))
            return VEK_R_ACCESSDENIED;
        paths.push_back(real);
    }
    return 0;
}

// Takes [user, media list] and answers [number of files, total bytes].
int KivRequestProxySatellite::QueryFileSize(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    VUtil::checkArrayType(in, VT_VARIANT, 2, L"QueryFileSize");
    const std::wstring user = VUtil::GetElementWString(in, 0);
    HeldVariant list;
    VUtil::GetElement_VARIANT(in, 1, list.v);
    VUtil::checkType(list.v, VT_ARRAY | VT_VARIANT, L"QueryFileSize");
    std::vector<std::string> paths;
    const int code = resolveServed(user, list.v, paths);
    if (code != 0)
        return code;
    uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat info {};
        // A path that is gone or is no regular file adds no bytes but still counts: files of 100
        // and 200 bytes and a missing one give [3, 300].
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<uint64_t>(info.st_size);
    }
    HeldVariant result;
    VUtil::CreateVariantArray(result.v, 2);
    VUtil::PutElement_long(result.v, 0, static_cast<LONG>(paths.size()));
    VUtil::PutElement_int64(result.v, 1, static_cast<int64_t>(total));
    answer(out, result);
    return 0;
}

// Takes [path, offset, maxBytes], the last two optional, and answers one chunk of the file as
// binary data. No user is named in the request, so the path is held against the roots of all
// listed logins.
int KivRequestProxySatellite::GetFile(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const LONG count = VUtil::checkArrayType(in, VT_VARIANT, 1, true, L"GetFile");
    const std::wstring path = VUtil::GetElementWString(in, 0);
    uint64_t offset = 0, maxBytes = 0;
    HeldVariant value;
    if (count >= 2) {
        VUtil::GetElement_VARIANT(in, 1, value.v);
        offset = position(value.v, L"Invalid offset type");
    }
    if (count >= 3) {
        VariantClear(&value.v);
        VUtil::GetElement_VARIANT(in, 2, value.v);
        maxBytes = position(value.v, L"Invalid maxLength type");
    }
    logInfo(L"GetFile %ls, offset: %lld, maxBytes: %lld", path.c_str(), static_cast<long long>(offset),
            static_cast<long long>(maxBytes));

    const std::string bytes = wideToFileName(path);
    std::string real;
    // The zips come first: a zip is served because it is in the map, not because of the library's
    // roots, and one still being built could not be resolved to a real path.
    const std::shared_ptr<ZipJob> zip = findZip(bytes);
    if (zip) {
        // A zip still being built has no file yet: an empty answer, as for
        // any file that cannot be read.
        if (zip->succeeded())
            real = zip->path();
    } else {
        real = FileAccessGuard::realPath(bytes);
        if (!mayServe(real)) {
            logWarn(L"GetFile %ls refused", path.c_str());
            return VEK_R_ACCESSDENIED;
        }
    }
    Descriptor file;
    struct stat info {};
    uint64_t size = 0;
    // With no path, or a file that does not open, size stays 0. The limits below then bring
    // maxBytes to 0, so readAt is never called with descriptor -1 and the answer is empty.
    if (!real.empty()) {
        // O_NOFOLLOW covers the last name of the path only; links in the folders above it are left
        // to refusesOpenFile below.
        file.fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // Type and size are taken from the open descriptor, so they belong to the very file that
        // is read, even if its name is given to another one meanwhile.
        if (file.fd >= 0 && ::fstat(file.fd, &info) == 0) {
            if (!S_ISREG(info.st_mode))
                return VEK_R_ACCESSDENIED;
            size = static_cast<uint64_t>(info.st_size);
        }
        // A folder on the way may have become a link since the check; the
        // module's own zips and logs lie in folders no one else writes.
        if (!zip && file.fd >= 0 && !isLogFile(real) && SystemFolders::refusesOpenFile(file.fd, real)) {
            logWarn(L"GetFile %ls refused: it leads elsewhere now", path.c_str());
            return VEK_R_ACCESSDENIED;
        }
    }
    // The offset is limited first, so that the subtraction cannot wrap below zero. With a size of
    // 1000, offset 900 leaves 100 bytes; offset 5000 becomes 1000 and leaves none.
    offset = std::min(offset, size);
    const uint64_t remaining = size - offset;
    // Zero asks for the rest of the file. Since kMaxChunk then caps the chunk, a caller fetches a
    // large file by repeating the call with a growing offset.
    if (maxBytes == 0 || maxBytes > remaining)
        maxBytes = remaining;
    maxBytes = std::min(maxBytes, kMaxChunk);
    std::vector<unsigned char> data;
    try {
        // Reserving inside the try is what catches a lack of memory; the resize in readAt then
        // stays within this capacity and allocates nothing.
        data.reserve(static_cast<std::size_t>(maxBytes));
    } catch (const std::bad_alloc&) {
        logError(L"Ran out of memory!");
        return kOutOfMemory;
    }
    if (maxBytes > 0)
        readAt(file.fd, offset, maxBytes, data);
    // The length is passed as an int, so kMaxChunk must not exceed what an int holds.
    if (out)
        PutBinaryIntoVariant(*out, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
    return 0;
}

// Answers an array of four whose places are fixed: version at 1, local time at 2, time zone name
// at 3. Place 0 is not filled, and place 3 stays unfilled when the zone has no name.
int KivRequestProxySatellite::GetVersion(const wchar_t*, const VARIANT&, VARIANT* out)
{
    std::wstring version;
    registryGetString(kKivKey, L"Version", version);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    ::tzset();
    HeldVariant result;
    VUtil::CreateVariantArray(result.v, 4);
    // Adding the zone's offset shifts the UTC seconds to the wall clock: 12:00 UTC with tm_gmtoff
    // 7200 is sent as 14:00.
    VUtil::PutElement_wstring(result.v, 1, version);
    // The local wall-clock time, as the OLE date of the machine's clock.
    VUtil::PutElement_time(result.v, 2, static_cast<int64_t>(now) + local.tm_gmtoff);
    // tzname[0] is the zone's standard-time name, also while daylight saving time is in force.
    if (tzname[0] && tzname[0][0])
        VUtil::PutElement_wstring(result.v, 3, kiv::platform::utf8ToWide(tzname[0]));
    answer(out, result);
    return 0;
}

// Takes [file name, byte count] and answers [file size, bytes read, text], the text being the end
// of the log.
int KivRequestProxySatellite::TailLog(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    VUtil::checkArrayType(in, VT_VARIANT, 2, true, L"my-KIV_TailLog");
    const std::string name = wideToFileName(VUtil::GetElementWString(in, 0));
    int32_t count = VUtil::GetElement_long(in, 1);
    // A negative or too large count means the largest tail allowed; it is not an error.
    if (count < 0 || count > kMaxTail)
        count = kMaxTail;
    // The name is appended to the log folder, so it must be a single name: a part such as "../"
    // would lead out of that folder.
    if (!FileAccessGuard::isBareName(name)) {
        logWarn(L"my-KIV_TailLog: %ls is no log file name", fileNameToWide(name).c_str());
        return VEK_R_ACCESSDENIED;
    }
    const std::string path = wideToFileName(CFileTools::getLogFolder()) + "/" + name;
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // ELOOP is how open reports that O_NOFOLLOW met a link, which counts as refused; any other
    // failure is reported as not found.
    if (file.fd < 0)
        return errno == ELOOP ? VEK_R_ACCESSDENIED : VEK_R_NOTFOUND;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return VEK_R_NOTFOUND;
    if (!S_ISREG(info.st_mode))
        return VEK_R_ACCESSDENIED;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(count), size);
    std::vector<unsigned char> bytes;
    std::wstring text;
    try {
        bytes.reserve(static_cast<std::size_t>(wanted));
        // With a size of 10000 and a count of 4000, reading starts at byte 6000. The cut is made
        // by bytes, so the text can begin in the middle of a line.
        readAt(file.fd, size - wanted, wanted, bytes);
        text = kiv::platform::utf8ToWide(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
        logError(L"Ran out of memory!");
        return kOutOfMemory;
    }
    HeldVariant result;
    VUtil::CreateVariantArray(result.v, 3);
    // The element is a 32-bit LONG, so a larger file is reported as 2147483647 bytes instead of a
    // wrapped, negative size.
    VUtil::PutElement_long(result.v, 0, static_cast<LONG>(std::min<uint64_t>(size, INT32_MAX)));
    // Counts the bytes really read, not the characters of the text.
    VUtil::PutElement_long(result.v, 1, static_cast<LONG>(bytes.size()));
    VUtil::PutElement_wstring(result.v, 2, text);
    answer(out, result);
    return 0;
}

// Runs one request of a group: element is [destination, service, parameters], the last optional,
// and result, an array of two made by MultiRequest, receives [codes, answer]. It runs on worker
// threads, where an escaping exception would end the process; so exceptions are logged here and
// the rest of the group goes on.
void KivRequestProxySatellite::runGrouped(const VARIANT& element, VARIANT& result)
{
    std::wstring service;
    try {
        const std::wstring destination = VUtil::GetElementWString(element, 0);
        service = VUtil::GetElementWString(element, 1);
        HeldVariant parameters, out, codes;
        if (VUtil::GetArrayLength(element) > 2)
            VUtil::GetElement_VARIANT(element, 2, parameters.v);
        // Checked for each element, since the group's requests go out under this module's name. A
        // refusal is written where a service's own code would stand, so the caller reads both in
        // the same way.
        if (!kiv::vekclient::RelayAllowList::fromRegistry().allows(destination, service)) {
            logWarn(L"threadVekRequest: %ls/%ls is not allowed", destination.c_str(), service.c_str());
            VUtil::PutSingleRetcode(codes.v, VEK_R_ACCESSDENIED);
        } else {
            logDebug(L"Request %ls...", service.c_str());
            if (Request(destination.c_str(), service.c_str(), parameters.v, &out.v, VEK_NOFLAGS, &codes.v) != 0) {
                // A request that did not go through leaves both places empty, which tells it apart
                // from a refused one, whose code is set.
                VariantClear(&out.v);
                VariantClear(&codes.v);
            } else {
                logDebug(L"Request %ls returned %d", service.c_str(), static_cast<int>(VUtil::GetSingleRetcode(codes.v)));
            }
        }
        VUtil::PutElement_VARIANT(result, 0, codes.v);
        VUtil::PutElement_VARIANT(result, 1, out.v);
    } catch (const VekException& error) {
        logWarn(L"threadVekRequest exception: %ls", error.getMessage());
    } catch (const std::exception&) {
        logWarn(L"threadVekRequest exception");
    }
}

// Answers an array with one [codes, answer] pair per request, in the order asked. No requests give
// -1, too many or a malformed array 1; failures of single requests show in their own pair, not in
// this return value.
int KivRequestProxySatellite::MultiRequest(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    try {
        const LONG n = in.vt == VT_EMPTY ? 0 : VUtil::checkArrayType(in, VT_VARIANT, 0, true, L"MultiRequest");
        if (n < 1)
            return -1;
        if (n > kMaxGroup) {
            logWarn(L"MakeGroupedRequest exception: %d requests (at most %d)", static_cast<int>(n),
                    static_cast<int>(kMaxGroup));
            return 1;
        }
        logDebug(L"Multirequest (%d)", static_cast<int>(n));
        // Both vectors get their full size before a thread starts and are not resized afterwards,
        // so workers can use different elements without a lock.
        std::vector<HeldVariant> elements(static_cast<std::size_t>(n));
        std::vector<HeldVariant> answers(static_cast<std::size_t>(n));
        for (LONG i = 0; i < n; ++i) {
            VUtil::GetElement_VARIANT(in, i, elements[static_cast<std::size_t>(i)].v);
            VUtil::CreateVariantArray(answers[static_cast<std::size_t>(i)].v, 2);
        }
        // Up to kMaxParallel workers take the requests in turn; each answer
        // keeps its request's place.
        std::atomic<LONG> next{0};
        // The atomic counter gives each index to exactly one worker. With three requests and two
        // workers, they take 0 and 1, whoever is done first takes 2, and the claims of 3 and 4 end
        // the loops.
        auto work = [&] {
            for (LONG i = next++; i < n; i = next++)
                runGrouped(elements[static_cast<std::size_t>(i)].v, answers[static_cast<std::size_t>(i)].v);
        };
        std::vector<std::thread> workers;
        const int count = static_cast<int>(std::min<LONG>(n, kMaxParallel));
        for (int i = 0; i < count; ++i) {
            // If the system grants no further thread, the ones already started take over the
            // remaining requests.
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        logDebug(L"Waiting for requests");
        // Without a single worker the calling thread does the whole group itself, one request
        // after another.
        if (workers.empty())
            work();
        // The workers refer to local variables, so they must be joined before answers is read and
        // before this scope is left; destroying a thread that is not joined would also end the
        // process.
        for (std::thread& worker : workers)
            worker.join();
        logDebug(L"Building multirequest outparams");
        HeldVariant result;
        VUtil::CreateVariantArray(result.v, n);
        for (LONG i = 0; i < n; ++i)
            VUtil::PutElement_VARIANT(result.v, i, answers[static_cast<std::size_t>(i)].v);
        answer(out, result);
        return 0;
    } catch (const VekException& error) {
        logWarn(L"MakeGroupedRequest exception: %ls", error.getMessage());
        return 1;
    }
}

// Takes [user, media entries...] and answers [zip path, size]. The build runs on the job's own
// thread and may outlast this call.
int KivRequestProxySatellite::CreateZip(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const LONG n = VUtil::checkArrayType(in, VT_VARIANT, 1, true, L"CreateZip");
    const std::wstring user = VUtil::GetElementWString(in, 0);
    HeldVariant list;
    // The list is the request without its first element: with n = 4, elements 1 to 3 become 0 to
    // 2, the form resolveServed expects.
    VUtil::CreateVariantArray(list.v, n - 1);
    for (LONG i = 1; i < n; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(in, i, element.v);
        VUtil::PutElement_VARIANT(list.v, i - 1, element.v);
    }
    // Jobs that ended since the last call are cleared up here, as no timer does it.
    reapZips();
    std::vector<std::string> paths;
    const int code = resolveServed(user, list.v, paths);
    if (code != 0)
        return code;
    auto tree = std::make_unique<ZipTree>();
    for (const std::string& path : paths)
        tree->AddFile(path);
    // Both sums are taken while the tree is still at hand; it moves into the job below.
    const uint64_t total = tree->TotalSize();
    const uint64_t estimate = total + tree->EstimatedOverhead();
    logInfo(L"Creating zip of %d files (%lld -> %lld)", static_cast<int>(paths.size()), static_cast<long long>(total),
            static_cast<long long>(estimate));
    const std::string folder = zipFolder();
    const std::string zipPath = folder.empty() ? std::string() : kiv::platform::uniqueFileName(folder, "zip");
    if (zipPath.empty()) {
        logError(L"CreateZip: no temporary file name");
        return -1;
    }
    auto job = std::make_shared<ZipJob>(zipPath, std::move(tree));
    {
        std::lock_guard<std::mutex> guard(m_zipLock);
        // Entered before the start, so that a build under way can be found by stopZips; a failed
        // start takes the entry out again.
        m_zips[zipPath] = job;
    }
    if (!job->start()) {
        std::lock_guard<std::mutex> guard(m_zipLock);
        m_zips.erase(zipPath);
        logError(L"CreateZip: the builder thread could not start");
        return -1;
    }
    // The estimate is answered when the build outlasts kZipWaitMs. A build done by then gives the
    // real file size instead, so a small zip usually gets an exact figure and a large one an
    // approximate one.
    uint64_t size = estimate;
    if (job->waitDone(kZipWaitMs)) {
        if (!job->succeeded()) {
            // Takes the failed job out of the map at once, not only at the next CreateZip.
            reapZips();
            return -1;
        }
        struct stat info {};
        size = ::stat(zipPath.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
    HeldVariant result;
    VUtil::CreateVariantArray(result.v, 2);
    VUtil::PutElement_wstring(result.v, 0, fileNameToWide(zipPath));
    VUtil::PutElement_int64(result.v, 1, static_cast<int64_t>(size));
    logInfo(L"zip size %lld.", static_cast<long long>(size));
    answer(out, result);
    return 0;
}

// Takes the path from element 1; element 0 is not read. Only zips entered by CreateZip can be
// deleted, whatever else the path may name.
int KivRequestProxySatellite::DeleteTempFile(const wchar_t*, const VARIANT& in, VARIANT*)
{
    VUtil::checkArrayType(in, VT_VARIANT, 2, true, L"DeleteTempFile");
    const std::string path = wideToFileName(VUtil::GetElementWString(in, 1));
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    const std::string folder = zipFolder();
    std::shared_ptr<ZipJob> zip;
    {
        std::lock_guard<std::mutex> guard(m_zipLock);
        const auto found = m_zips.find(normal);
        if (found != m_zips.end()) {
            zip = found->second;
            // Finding and erasing happen under one lock, so of two calls for the same zip just one
            // gets the job and the other is refused.
            m_zips.erase(found);
        }
    }
    if (!zip || folder.empty() || parentOf(normal) != folder) {
        logWarn(L"DeleteTempFile: %ls is no zip of this module", fileNameToWide(path).c_str());
        return VEK_R_ACCESSDENIED;
    }
    // A build still running stops first and removes its unfinished zip.
    zip->cancel();
    // The parent was found equal to folder, so what follows the slash is a single name: with
    // "/tmp/zips", nine characters, "/tmp/zips/a.zip" is cut at 10 and leaves "a.zip".
    const std::string name = normal.substr(folder.size() + 1);
    Descriptor directory;
    // The name is removed relative to the opened folder. O_NOFOLLOW makes the opening fail if the
    // folder itself has become a link, so nothing is deleted in another place.
    directory.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory.fd < 0 || ::unlinkat(directory.fd, name.c_str(), 0) != 0) {
        const int error = directory.fd < 0 ? ENOENT : errno;
        // A missing file is the normal end of a build that was cancelled or failed, hence 0. After
        // a successful build it means that someone else removed the zip, hence not found.
        if (error == ENOENT)
            return zip->succeeded() ? VEK_R_NOTFOUND : 0;
        // Other errors go to the log alone; the caller still gets 0.
        logInfo(L"Exception deleting %ls: %ls", fileNameToWide(path).c_str(),
                kiv::platform::utf8ToWide(std::strerror(error)).c_str());
    }
    return 0;
}

// Answers a plain string, not an array. A data folder that cannot be determined arrives as a
// logic_error and becomes -1, with out left as it was.
int KivRequestProxySatellite::GetKivDataFolder(const wchar_t*, const VARIANT&, VARIANT* out)
{
    HeldVariant result;
    try {
        const std::wstring folder = CFileTools::getDataFolder();
        result.v.vt = VT_BSTR;
        result.v.bstrVal = SysAllocString(folder.c_str());
    } catch (const std::logic_error& error) {
        logError(L"GetKivDataFolder: %ls", kiv::platform::utf8ToWide(error.what()).c_str());
        return -1;
    }
    answer(out, result);
    return 0;
}

// Answers one array of two strings, [name, value], per value of the configuration key. The map
// yields them sorted by name, and an empty key gives an empty array.
int KivRequestProxySatellite::GetKivConfig(const wchar_t*, const VARIANT&, VARIANT* out)
{
    std::map<std::wstring, std::wstring> values;
    CRegistry::getInstance()->getValues(kConfigKey, values);
    HeldVariant result;
    VUtil::CreateVariantArray(result.v, static_cast<LONG>(values.size()));
    LONG i = 0;
    for (const auto& value : values) {
        HeldVariant pair;
        VUtil::CreateArray(pair.v, VT_BSTR, 2);
        VUtil::PutElement_wstring(pair.v, 0, value.first);
        VUtil::PutElement_wstring(pair.v, 1, value.second);
        VUtil::PutElement_VARIANT(result.v, i++, pair.v);
    }
    answer(out, result);
    return 0;
}

// Ends the process on purpose, to exercise the crash handling. It is off by default: a registry
// value that is absent or other than 1 refuses the call.
int KivRequestProxySatellite::GenerateCrash(const wchar_t*, const VARIANT& in, VARIANT*)
{
    DWORD enabled = 0;
    if (!readRegistryDWORD(kConfigKey, L"kiv.debug.generateCrash", enabled) || enabled != 1) {
        logWarn(L"GenerateCrash refused: kiv.debug.generateCrash is not 1");
        return VEK_R_ACCESSDENIED;
    }
    // Anything but a VT_I4 counts as kind 0. Kind 2 aborts; every other number raises a
    // segmentation fault.
    const LONG kind = in.vt == VT_I4 ? in.lVal : 0;
    logError(L"GenerateCrash %d", static_cast<int>(kind));
    // Both reach the process's crash handler, which writes its dump and ends
    // the process.
    if (kind == 2)
        std::abort();
    // raise returns if a handler for the signal does; _Exit then still ends the process, without
    // running destructors, with status 139 where SIGSEGV is 11.
    std::raise(SIGSEGV);
    std::_Exit(128 + SIGSEGV);
}
