// The satellite's requests to other satellites and its downloads, and the
// audio and video extraction services that report back to their requester.
#include "kiv/imagemodule/CVekCtrl.h"

#include "kiv/image/CoverArt.h"
#include "kiv/image/IImageProcessing.h"
#include "kiv/imagestore/CThumbnailCache.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/contracts/MediumRecordAnswer.h"
#include "kiv/vek/VUtil.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// 33,554,432 bytes. DownloadFileTemp hands it to libcurl for sizes announced by the server, and
// collect applies it to what really arrives, which also covers replies that announce no size.
constexpr std::size_t kMaxDownload = 32u * 1024 * 1024;
constexpr long kConnectTimeoutMs = 10000;
// Covers the whole transfer, connecting included: after 9 seconds of connecting, 21 remain for the
// data.
constexpr long kTotalTimeoutMs = 30000;

/// The request's own code when it failed, else the reply's return code.
LONG requestCode(LONG transport, const VARIANT& codes)
{
    // A negative transport code means the request itself failed, so the reply's codes are not
    // looked at.
    if (transport < 0) return transport;
    return VUtil::GetSingleRetcode(codes);
}

// libcurl may call this many times for one body. With 33,550,000 bytes held, a chunk of 16,384
// would pass the limit and is refused whole; the part already held is dropped by DownloadFileTemp,
// because the transfer then ends with an error. A body of exactly the limit is accepted.
size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kMaxDownload) return 0; // aborts the transfer
    body->append(data, n);
    return n;
}

// A substring test, so image/x-png gives .png as well. An empty or unknown type falls back to
// .jpg.
std::wstring extensionForMime(const std::wstring& mime)
{
    if (mime.find(L"png") != std::wstring::npos) return L".png";
    if (mime.find(L"gif") != std::wstring::npos) return L".gif";
    return L".jpg";
}

} // namespace

// Returns 0, the failing request's or service's code, or 1 when the reply cannot be read as a
// record. The record is read in full before an output is set, so the outputs keep their old values
// on those failures. withZero adds a third request element holding 0.
int CVekCtrl::GetMediumFromId(const std::wstring& firstText, const std::wstring& reference, bool withZero,
                              std::wstring& mimeType, std::wstring& path, std::wstring& kind, std::wstring& thumbnail)
{
    HeldVariant request;
    VUtil::CreateVariantArray(request.v, withZero ? 3 : 2);
    VUtil::PutElement_wstring(request.v, 0, firstText);
    VUtil::PutElement_wstring(request.v, 1, reference);
    if (withZero) VUtil::PutElement_long(request.v, 2, 0);
    HeldVariant reply;
    HeldVariant codes;
    const LONG code = requestCode(Request(L"Any", L"GetMediumFromId", request.v, &reply.v, VEK_NOFLAGS, &codes.v), codes.v);
    if (code != 0) {
        logError(L"CVekCtrl::GetMediumFromId : returned error code %X", static_cast<unsigned>(code));
        return code;
    }
    try {
        const MediumRecordAnswer::Record record = MediumRecordAnswer::read(reply.v);
        mimeType = record.mimeType;
        path = record.path;
        // Shorter records are accepted: four elements fill kind but not thumbnail, five fill both.
        // An output whose element is absent keeps the caller's value, so callers should pass empty
        // strings.
        if (record.elements > 3) kind = record.mediaType;
        if (record.elements > 4) thumbnail = record.thumbnailId;
    } catch (const VekException& e) {
        logError(L"CVekCtrl::GetMediumFromId : returned param threw exception %ls", e.getMessage());
        return 1;
    }
    return 0;
}

// A shorthand that keeps the path and drops the other three outputs; path is untouched when the
// result is not 0.
int CVekCtrl::getMediumPath(const std::wstring& firstText, const std::wstring& reference, std::wstring& path)
{
    std::wstring mime, kind, thumbnail;
    return GetMediumFromId(firstText, reference, false, mime, path, kind, thumbnail);
}

// The answer is the return code alone; the reply value is never read. A negative transport code is
// returned without a log line, while a non-zero code from the service is logged first.
int CVekCtrl::IsMediumShared(const std::wstring& firstText, const std::wstring& user, const std::wstring& reference)
{
    HeldVariant request;
    VUtil::CreateVariantArray(request.v, 3);
    VUtil::PutElement_wstring(request.v, 0, firstText);
    VUtil::PutElement_wstring(request.v, 1, user);
    VUtil::PutElement_wstring(request.v, 2, reference);
    HeldVariant reply;
    HeldVariant codes;
    const LONG transport = Request(L"Any", L"IsMediumShared", request.v, &reply.v, VEK_NOFLAGS, &codes.v);
    if (transport < 0) return transport;
    const LONG code = VUtil::GetSingleRetcode(codes.v);
    if (code != 0) logError(L"CVekCtrl::IsMediumShared : returned error code %X", static_cast<unsigned>(code));
    return code;
}

// Gives the path of a new file holding the bytes, or an empty string when the name, the creation,
// a write or the close fails. On success the file belongs to the caller, who has to remove it.
std::wstring CVekCtrl::writeTempFile(const unsigned char* bytes, std::size_t count, const std::wstring& extension)
{
    const std::wstring name = CFileTools::createTempFileName();
    if (name.empty()) return {};
    const std::wstring path = name + extension;
    const std::string narrow = kiv::platform::wideToUtf8(path);
    // O_EXCL makes the open fail when the path already exists, instead of writing into someone
    // else's file; 0600 limits access to the owner.
    const int fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < count) {
        // write may take fewer bytes than asked: if 4,096 of 10,000 go out, the next turn starts
        // at offset 4,096 with 5,904 left.
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close is checked too, since some file systems report a failed write only there. It comes
    // first in the condition so that the descriptor is closed even after a short write.
    const bool ok = ::close(fd) == 0 && done == count;
    if (!ok) {
        ::unlink(narrow.c_str());
        return {};
    }
    return path;
}

std::wstring CVekCtrl::getZumletBinary(const std::wstring& firstText, const std::wstring& source)
{
    try {
        const std::size_t start = source.find(L"zumletBinary://");
        const std::wstring rest = source.substr(start + 15);
        const std::size_t slash = rest.find(L'/');
        HeldVariant request;
        VUtil::CreateVariantArray(request.v, 3);
        VUtil::PutElement_wstring(request.v, 0, firstText);
        // The rest is split at its first slash only: abc/img/1.png sends abc and img/1.png.
        // Without a slash the whole rest goes here and the next element is empty.
        VUtil::PutElement_wstring(request.v, 1, rest.substr(0, slash));
        VUtil::PutElement_wstring(request.v, 2, slash == std::wstring::npos ? L"" : rest.substr(slash + 1));
        HeldVariant reply;
        HeldVariant codes;
        const LONG transport = Request(L"Any", L"getZumletBinary", request.v, &reply.v, VEK_NOFLAGS, &codes.v);
        if (transport < 0) {
            logInfo(L"getZumletBinary: request failed %d", static_cast<int>(transport));
            return {};
        }
        VUtil::CheckSingleRetcode(codes.v, L"getZumletBinary");
        HeldVariant pair;
        // The reply nests its answer: element 0 is itself an array, with the MIME type at 0 and
        // the bytes at 1.
        VUtil::GetElement_VARIANT(reply.v, 0, pair.v);
        const std::wstring mime = VUtil::GetElementStdStr(pair.v, 0);
        unsigned char* raw = nullptr;
        int length = 0;
        VUtil::GetElement_byteArray(pair.v, 1, &raw, &length);
        // Takes over the buffer at once, so it is freed on every way out, including the return for
        // an empty length.
        std::unique_ptr<unsigned char[]> data(raw);
        if (!raw || length <= 0) return {};
        return writeTempFile(raw, static_cast<std::size_t>(length), extensionForMime(mime));
    } catch (const VekException& e) {
        logInfo(L"getZumletBinary: %ls", e.getMessage());
    } catch (const std::exception&) {
    }
    // Reached from both catch blocks: the caller gets an empty path, and the reason is at most in
    // the log.
    return {};
}

// Only http and https, on redirects too; the body, the connect time and the
// whole transfer are bounded, so a caller's URL cannot read local files or
// hold a connection thread for ever.
std::wstring CVekCtrl::DownloadFileTemp(const std::wstring& url)
{
    const std::string address = kiv::platform::wideToUtf8(url);
    CURL* curl = curl_easy_init();
    if (!curl) return {};
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Turns an HTTP status of 400 or above into an error, so a server's error page is not saved as
    // if it were the picture.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownload));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // An empty body counts as a failure although libcurl reports success; the log then shows code
    // 0.
    if (code != CURLE_OK || body.empty()) {
        logInfo(L"DownloadFileTemp failed %d", static_cast<int>(code));
        return {};
    }
    logInfo(L"DownloadFileTemp returned %u bytes", static_cast<unsigned>(body.size()));
    std::wstring ext;
    // The query and fragment are cut off before the search for a dot: pic.png?v=1.5 gives .png,
    // not .5. The URL as passed in is used, not the one a redirect led to.
    const std::wstring tail = url.substr(0, url.find_first_of(L"?#"));
    const std::size_t dot = tail.rfind(L'.');
    // A slash after the last dot means the dot belongs to the host or a folder, so a.b/pic gets no
    // extension.
    if (dot != std::wstring::npos && tail.find(L'/', dot) == std::wstring::npos) ext = tail.substr(dot);
    // The limit counts the dot: .jpeg has five characters and stays, .image has six and is
    // dropped. The file is then written without an extension.
    if (ext.size() > 5) ext.clear();
    return writeTempFile(reinterpret_cast<const unsigned char*>(body.data()), body.size(), ext);
}

void CVekCtrl::sendThumbnailCallback(const std::wstring& requester, const std::wstring& path, const VARIANT& result,
                                     bool synchronous, bool callbackFlag, int code)
{
    // No requester, no callback: this is the only thing that suppresses it, as callbackFlag is
    // merely passed on in element 3.
    if (requester.empty()) return;
    HeldVariant request;
    VUtil::CreateVariantArray(request.v, 5);
    VUtil::PutElement_wstring(request.v, 0, path);
    VUtil::PutElement_VARIANT(request.v, 1, result);
    VUtil::PutElement_bool(request.v, 2, synchronous);
    VUtil::PutElement_bool(request.v, 3, callbackFlag);
    VUtil::PutElement_long(request.v, 4, code);
    HeldVariant reply;
    HeldVariant codes;
    // Audio and video share this one callback name. A synchronous send waits for the receiver's
    // answer; otherwise the asynchronous flag is given. A failed send is logged and goes no
    // further, so it does not change the extraction's own result.
    const LONG transport = Request(requester.c_str(), L"VideoThumbnailCallback", request.v, &reply.v,
                                   synchronous ? VEK_NOFLAGS : VEK_ASYNCHRONOUS, &codes.v);
    if (transport < 0) logInfo(L"VideoThumbnailCallback to %ls failed: %d", requester.c_str(), static_cast<int>(transport));
}

// --- services filling the queues ---------------------------------------------

int CVekCtrl::AddToThumbDB(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const std::wstring key = VUtil::GetElementStdStr(in, 0);
    unsigned char* raw = nullptr;
    int length = 0;
    VUtil::GetElement_byteArray(in, 1, &raw, &length);
    // Owns the buffer until the return; pushAddInThumbDB has made its own copy by then. A result
    // of 0 means queued, not yet stored.
    std::unique_ptr<unsigned char[]> data(raw);
    return pushAddInThumbDB(key, raw, length) < 0 ? E_FAIL : 0;
}

// Deletes the key at once, so the old thumbnail is not served while the job waits, then queues a
// forced extraction. The requester is still called back, although callbackFlag is false.
int CVekCtrl::RefreshThumb(const wchar_t* source, const VARIANT& in, VARIANT*)
{
    const std::wstring video = VUtil::GetElementStdStr(in, 0);
    const std::wstring key = VUtil::GetElementStdStr(in, 1);
    m_cache->DeleteFiles(key);
    pushExtractVideoImage(video, key, source ? source : L"", key.empty() ? 0 : 1, true, false, true);
    return 0;
}

int CVekCtrl::ExtractAudioImage(const wchar_t* source, const VARIANT& in, VARIANT*)
{
    const std::wstring audio = VUtil::GetElementStdStr(in, 0);
    const std::wstring key = VUtil::GetElementStdStr(in, 1);
    VUtil::GetElement_long(in, 2);
    // Elements 3 and 4 are optional; a shorter array means a queued extraction with the flag
    // false.
    const LONG length = VUtil::GetArrayLength(in);
    const bool synchronous = length > 3 && VUtil::GetBoolElementLoose(in, 3);
    const bool callbackFlag = length > 4 && VUtil::GetBoolElementLoose(in, 4);
    const std::wstring requester = source ? source : L"";
    try {
        if (synchronous) {
            logInfo(L"Synchronised extraction of jpeg from %ls ", audio.c_str());
            return doExtractFromAudio(audio, key, requester, true, callbackFlag);
        }
        const int line = pushExtractFromAudio(audio, key, requester, callbackFlag);
        logInfo(L"Adding extraction of jpeg from %ls to queue (line is %d)", audio.c_str(), line);
    } catch (...) {
        logError(L"CVekCtrl::ExtractAudioImage : exception thrown !");
    }
    return 0;
}

// A synchronous call does the work on this thread and returns its code, with the output filled
// through out. Otherwise 0 tells only that the call was taken, and the outcome arrives later by
// callback. The arguments are read outside the try, so a malformed array raises its exception to
// the caller.
int CVekCtrl::ExtractVideoImage(const wchar_t* source, const VARIANT& in, VARIANT* out)
{
    const std::wstring video = VUtil::GetElementStdStr(in, 0);
    const std::wstring key = VUtil::GetElementStdStr(in, 1);
    const bool forceRefresh = VUtil::GetBoolElementLoose(in, 2);
    const LONG length = VUtil::GetArrayLength(in);
    const bool synchronous = length > 3 && VUtil::GetBoolElementLoose(in, 3);
    const bool callbackFlag = length > 4 && VUtil::GetBoolElementLoose(in, 4);
    const bool frameFlag = length > 5 && VUtil::GetBoolElementLoose(in, 5);
    const std::wstring requester = source ? source : L"";
    try {
        if (synchronous) {
            logInfo(L"Synchronised extraction of jpeg from %ls ", video.c_str());
            return doExtractVideoImage(video, key, requester, *out, key.empty() ? 0 : 1, true, forceRefresh,
                                       callbackFlag, frameFlag);
        }
        const int line =
            pushExtractVideoImage(video, key, requester, key.empty() ? 0 : 1, forceRefresh, callbackFlag, frameFlag);
        logInfo(L"Adding extraction of jpeg from %ls to queue (line is %d)", video.c_str(), line);
    } catch (...) {
        logError(L"CVekCtrl::ExtractVideoImage : exception thrown !");
        return E_FAIL;
    }
    return 0;
}

// --- extraction ------------------------------------------------------------------

int CVekCtrl::doExtractFromAudio(const std::wstring& audio, const std::wstring& key, const std::wstring& requester,
                                 bool synchronous, bool callbackFlag)
{
    // The audio route sends this empty value in each callback, so the requester learns the path
    // and the code but gets no picture with them. Unlike the video route, it calls back for
    // synchronous requests too.
    HeldVariant empty;
    int32_t id = 0;
    int64_t time = 0;
    if (m_cache->IsFileInDB(key, id, time)) {
        if (time > m_cache->getFileTime(audio)) {
            logInfo(L"thumbnail %ls already in KivThumbs.db.", key.c_str());
            sendThumbnailCallback(requester, audio, empty.v, synchronous, callbackFlag, 0);
            return 0;
        }
        m_cache->DeleteFile(id);
    }
    logInfo(L"doExtractFromAudio : extracting  %ls.", audio.c_str());
    std::unique_ptr<unsigned char[]> picture;
    uint32_t count = 0;
    std::wstring mime;
    // Success alone is not enough: a missing buffer or a count of 0 is treated as no picture, so
    // nothing empty is stored.
    if (CoverArt::extractPictureTag(audio, picture, count, mime) != 0 || !picture || count == 0) return E_FAIL;
    const bool stored = m_cache->AddFileBytes(key, 0, 0, m_cache->getFileTime(audio), picture.get(),
                                              static_cast<int32_t>(count), false, L"");
    sendThumbnailCallback(requester, audio, empty.v, synchronous, callbackFlag, stored ? 0 : E_FAIL);
    return 0;
}

int CVekCtrl::doExtractVideoImage(const std::wstring& video, const std::wstring& key, const std::wstring& requester,
                                  VARIANT& result, int, bool synchronous, bool forceRefresh, bool callbackFlag,
                                  bool frameFlag)
{
    // Only logs; local and remote sources take the same path from here on.
    if (video.find(L"http://") != std::wstring::npos || video.find(L"https://") != std::wstring::npos ||
        video.find(L"file:/") != std::wstring::npos)
        logInfo(L"UPnP / http file");
    std::wstring temporary = CFileTools::createTempFileName();
    logInfo(L"doExtractVideoImage : extracting  %ls.", key.c_str());
    if (forceRefresh) {
        m_cache->DeleteFiles(key);
    } else {
        int32_t id = 0;
        int64_t time = 0;
        if (m_cache->IsFileInDB(key, id, time)) {
            logDebug(L"file is in cache now check for timestamp");
            // The row must be strictly newer than the video: time 1000 against 900 is a hit, 900
            // against 900 is not, and the row is deleted and made again.
            if (time > m_cache->getFileTime(video)) {
                logInfo(L"thumbnail %ls already in KivThumbs.db.", key.c_str());
                // A synchronous caller has the return code already, so only a queued job reports
                // through the callback.
                if (!synchronous) sendThumbnailCallback(requester, video, result, false, callbackFlag, 0);
                return 0;
            }
            m_cache->DeleteFile(id);
        }
    }
    std::wstring ext;
    {
        const std::size_t dot = video.rfind(L'.');
        if (dot != std::wstring::npos) ext = video.substr(dot);
        for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
        // The temporary file is a picture, so only picture extensions are kept: anim.GIF gives
        // .gif, clip.MP4 gives .jpg. This also replaces a false extension taken from a dot in a
        // folder name, or none at all.
        if (ext != L".gif" && ext != L".png" && ext != L".jpg") ext = L".jpg";
    }
    temporary += ext;
    // Tests that a temporary name was obtained: with an empty name, temporary is just .jpg, 4
    // characters against 4, and the result is -1 without trying the video.
    int hr = temporary.size() > ext.size() ? IImageProcessing::JpegFromVideo(*this, video, temporary, frameFlag, result)
                                           : -1;
    if (hr != 0) {
        logWarn(L">>Failed to extract from %ls : hr=0x%x", video.c_str(), static_cast<unsigned>(hr));
    } else {
        logInfo(L">>Successfully extracted %ls", key.c_str());
        if (!m_cache->AddFile(temporary, key, 0, 0, false, L"")) {
            logWarn(L"!Failed to add thumbnail to DB");
            hr = E_FAIL;
        }
    }
    // Runs after success and failure alike, and only once AddFile has returned, since that call is
    // given this path.
    CFileTools::removePath(temporary);
    // Sent after the store, so a requester that reacts by asking for the thumbnail finds it there
    // when the code is 0.
    if (!synchronous) sendThumbnailCallback(requester, video, result, false, callbackFlag, hr);
    return hr;
}
