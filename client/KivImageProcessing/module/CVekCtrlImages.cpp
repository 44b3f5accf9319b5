// The satellite's synchronous image services and the resize path they share.
#include "kiv/imagemodule/CVekCtrl.h"

#include "kiv/imagemodule/SavePath.h"

#include "kiv/image/IImageProcessing.h"
#include "kiv/imagestore/CThumbnailCache.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/FolderId.h"
#include "kiv/platform/Bitmap.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Longest side, in pixels, that resizeImageAndGetBytes looks up and stores in the thumbnail cache.
// Both sides must fit: 128x128 is cached, 129x100 is computed afresh on each call.
constexpr int kCacheSide = 128;

// Encoded image bytes from getBytes and from the cache are released with std::free, while the
// arrays filled by GetElement_byteArray are held in unique_ptr<unsigned char[]> and released with
// delete[]. The two kinds of owner must not be swapped.
struct FreeBlock {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Block = std::unique_ptr<unsigned char, FreeBlock>;

bool fileExists(const std::wstring& path)
{
    if (path.empty()) return false;
    // The error_code overload reports an unreachable or malformed location as false instead of
    // throwing. A directory also gives false, because the test asks for a regular file.
    std::error_code error;
    return fs::is_regular_file(fs::path(kiv::platform::wideToUtf8(path)), error);
}

std::wstring lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

/// The lower-cased extension (with its dot) of the last component of a path or URL.
std::wstring extensionOf(const std::wstring& path)
{
    std::wstring name = path;
    // The query or fragment is cut before the last slash and dot are searched for, because it may
    // hold both. With "pic.PNG?ref=a/b.gif" the cut leaves "pic.PNG" and the result is ".png";
    // without it the answer would be ".gif". When a scheme is present the search starts at its
    // "://".
    const std::size_t query = name.find_first_of(L"?#", name.find(L"://") == std::wstring::npos ? 0 : name.find(L"://"));
    if (query != std::wstring::npos) name.erase(query);
    const std::size_t slash = name.find_last_of(L"/\\");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : lower(name.substr(dot));
}

/// ".gif", ".png" and ".jpg" stay; anything else becomes ".jpg".
std::wstring workingExtension(const std::wstring& path)
{
    // The comparison relies on extensionOf having lower-cased its result, so "A.GIF" keeps ".gif".
    // ".jpeg", ".bmp" and a name with no extension all give ".jpg".
    const std::wstring ext = extensionOf(path);
    return ext == L".gif" || ext == L".png" || ext == L".jpg" ? ext : std::wstring(L".jpg");
}

// The markers are matched anywhere in the text, not just at the start, so a prefix before the
// scheme does not hide it. fileToRead uses this to decide whether a source that is not a local
// file should be fetched.
bool isUrlLike(const std::wstring& text)
{
    return text.find(L"http://") != std::wstring::npos || text.find(L"https://") != std::wstring::npos ||
           text.find(L"file:/") != std::wstring::npos || text.find(L"zumletBinary://") != std::wstring::npos;
}

// A null source counts as not remote. The services below use this test to refuse paths, URLs and
// save locations that come from a relayed caller.
bool isRemote(const wchar_t* source) { return source && std::wcscmp(source, CVekCtrl::kRemoteSource) == 0; }

/// [MIME text, bytes] into out.
void putMimeAndBytes(VARIANT* out, const std::wstring& mime, const unsigned char* bytes, uint32_t count)
{
    // The whole answer is built in local holders before out is touched, so an exception from any
    // of the array calls leaves the caller's variant as it was.
    HeldVariant data;
    PutBinaryIntoVariant(data.v, reinterpret_cast<const char*>(bytes), static_cast<int>(count));
    HeldVariant pair;
    VUtil::CreateVariantArray(pair.v, 2);
    VUtil::PutElement_wstring(pair.v, 0, mime);
    VUtil::PutElement_VARIANT(pair.v, 1, data.v);
    VariantClear(out);
    *out = pair.v;
    // The struct copy has just handed the array to out. Resetting pair.v makes out the sole owner;
    // otherwise the holder would still refer to the same array when it goes out of scope.
    VariantInit(&pair.v);
}

void putBytes(VARIANT* out, const unsigned char* bytes, uint32_t count)
{
    PutBinaryIntoVariant(*out, reinterpret_cast<const char*>(bytes), static_cast<int>(count));
}

// Element 0 of the pair holds the pixels and element 1 the bitmap header. Bad data is reported by
// throwing with the caller's message, so the function returns true or not at all, and callers need
// not test the result.
bool readBitmapPair(const VARIANT& pair, std::unique_ptr<unsigned char[]>& pixels, int& pixelCount,
                    BITMAPINFOHEADER& header, const wchar_t* message)
{
    unsigned char* p = nullptr;
    unsigned char* h = nullptr;
    int hl = 0;
    VUtil::GetElement_byteArray(pair, 0, &p, &pixelCount);
    // The pixels get their owner before the header is read, so they are released if the second
    // call throws.
    pixels.reset(p);
    VUtil::GetElement_byteArray(pair, 1, &h, &hl);
    std::unique_ptr<unsigned char[]> headerBytes(h);
    // The header length is checked before readBitmapInfoHeader parses it, so a header array
    // shorter than the fixed structure is rejected. Empty pixel data is rejected in the same way.
    if (!p || pixelCount <= 0 || !h || hl < static_cast<int>(kiv::platform::kBitmapInfoHeaderSize) ||
        !kiv::platform::readBitmapInfoHeader(h, static_cast<std::size_t>(hl), header))
        throw VekInvalidParameterException(message);
    return true;
}

// Unpacks a colour whose lowest byte is red, followed by green, blue and alpha. For example
// 0x80FF0000 gives red 0, green 0, blue 255 and alpha 128. The cast to unsigned keeps the shifts
// free of sign extension when the alpha byte is 0x80 or more.
ImageColor colorOf(LONG value)
{
    const auto v = static_cast<uint32_t>(value);
    ImageColor c;
    c.red = static_cast<int>(v & 0xff);
    c.green = static_cast<int>((v >> 8) & 0xff);
    c.blue = static_cast<int>((v >> 16) & 0xff);
    c.alpha = static_cast<int>((v >> 24) & 0xff);
    return c;
}

// Accepts an element only when its type is exactly VT_I4 and throws otherwise; a number sent as
// text or as a 16-bit integer is not converted.
LONG strictLong(const VARIANT& in, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(in, index, element.v);
    if (element.v.vt != VT_I4) throw VekInvalidParameterException(L"Element is not a long");
    return element.v.lVal;
}

} // namespace

// --- the resize path -----------------------------------------------------------

std::wstring CVekCtrl::fileToRead(const std::wstring& firstText, const std::wstring& source,
                                  const std::wstring& mimeType, std::wstring& extension, bool& temporary)
{
    temporary = false;
    int32_t id = 0;
    int64_t time = 0;
    if (m_cache->GetFileLastInfo(source, 0, 0, false, id, time)) {
        const std::wstring copy = CFileTools::createTempFileName() + L"_r" + extension;
        // The length test catches an empty temporary name. With ".jpg" such a name would be just
        // "_r.jpg", 6 characters, and 6 > 4 + 2 is false, so nothing is extracted to a relative
        // path. A failed extraction falls through to the other sources.
        if (copy.size() > extension.size() + 2 && m_cache->ExtractFile(id, copy)) {
            temporary = true;
            return copy;
        }
    }
    if (fileExists(source)) return source;
    // The MIME text is a second hint: a source that does not look like a URL is still fetched when
    // its type mentions upnp in any letter case.
    if (lower(mimeType).find(L"upnp") != std::wstring::npos || isUrlLike(source)) {
        logDebug(L"UPnP / http file");
        const std::wstring fetched = source.find(L"zumletBinary://") != std::wstring::npos
                                         ? getZumletBinary(firstText, source)
                                         : DownloadFileTemp(source);
        if (!fetched.empty()) {
            temporary = true;
            // The fetched file's own name now decides the extension, replacing the guess the
            // caller made from the source text. This is why extension is passed by reference.
            extension = workingExtension(fetched);
            return fetched;
        }
    }
    return source;
}

// On success returns 0 with bytes in a malloc-style block that the caller must free, which the
// services do through Block. On failure bytes is null and the code tells the stage: VEK_R_NOTFOUND
// for a failed load, 1 for a failed scale, -1 for a failed encoding.
int CVekCtrl::resizeImageAndGetBytes(const std::wstring& firstText, const std::wstring& sourceText,
                                     std::wstring& mimeType, int width, int height, unsigned char*& bytes,
                                     uint32_t& count, const std::wstring& extension, bool fill, bool,
                                     const std::wstring& mediumId)
{
    bytes = nullptr;
    count = 0;
    const bool caching = width <= kCacheSide && height <= kCacheSide;
    // The output extension is part of the key, so the same picture kept as two formats has two
    // entries: "a.png" requested as ".jpg" is filed under "a.png.jpg". Size and fill are passed to
    // the cache separately.
    const std::wstring key = sourceText + extension;
    const std::wstring outExtension = extension.empty() ? workingExtension(sourceText) : extension;
    int64_t entryTime = 0;
    bool entrySeen = false;
    if (caching) {
        int32_t id = 0;
        if (m_cache->GetFileLastInfo(key, width, height, fill, id, entryTime)) {
            entrySeen = true;
            logDebug(L"resizeImageAndGetBytes: thumbnail of %ls is in DB", sourceText.c_str());
            // An entry is current while the source is not newer than it. With an entry time of
            // 100, a source time of 100 is a hit, while 101 deletes the entry and rebuilds it
            // below.
            if (m_cache->getFileTime(sourceText) <= entryTime) {
                unsigned char* stored = nullptr;
                int32_t size = 0;
                if (m_cache->GetFileBytes(id, stored, size) && stored && size > 0) {
                    bytes = stored;
                    count = static_cast<uint32_t>(size);
                    // The kind actually stored under this key, not the caller's text.
                    mimeType = IImageProcessing::getKindMimeType(IImageProcessing::getImageKind(outExtension));
                    m_cache->UpdateMediumIdIfNeeded(sourceText, mediumId);
                    return 0;
                }
                // The entry is current but gave no usable bytes. Whatever was allocated is
                // released and the thumbnail is made again, with entrySeen still true.
                std::free(stored);
            } else {
                logDebug(L"resizeImageAndGetBytes: thumbnail of %ls need to be updated", sourceText.c_str());
                m_cache->DeleteFile(id);
                entrySeen = false;
            }
        }
    }
    std::wstring working = workingExtension(sourceText);
    bool temporary = false;
    const std::wstring file = fileToRead(firstText, sourceText, mimeType, working, temporary);
    // This has to follow fileToRead, which may overwrite working with the fetched file's
    // extension. The format the caller asked for takes precedence over both guesses.
    if (!extension.empty()) working = extension;
    // Deletes the extracted or downloaded file on every return path. It refers to file, which is
    // declared earlier and so outlives it; image and scaled are declared later and so are
    // destroyed before the file is removed.
    struct Remover {
        const std::wstring& path;
        bool active;
        ~Remover()
        {
            if (active) {
                logInfo(L"Actually delete %ls", path.c_str());
                CFileTools::removePath(path);
            }
        }
    } remover{file, temporary};

    logDebug(L"Rescaling %ls to %dx%d %ls ", file.c_str(), width, height, working.c_str());
    std::unique_ptr<IMyImage> image = m_imaging->loadImage(file);
    if (!image) {
        logInfo(L"Failed to read image %ls", file.c_str());
        return VEK_R_NOTFOUND;
    }
    std::unique_ptr<IMyImage> scaled = m_imaging->scale(image.get(), width, height, fill);
    if (!scaled) {
        logWarn(L"Failed to resize image");
        return 1;
    }
    const ImageKind kind = IImageProcessing::getImageKind(working);
    bytes = scaled->getBytes(kind, count);
    if (!bytes || count == 0) {
        std::free(bytes);
        bytes = nullptr;
        logError(L"resizeImageAndGetBytes: Failed to get bytes! %ls", file.c_str());
        return -1;
    }
    mimeType = IImageProcessing::getKindMimeType(kind);
    if (caching) {
        logDebug(L"\t adding to cache");
        // When a current entry could not be read, its recorded time is kept for the replacement.
        // Otherwise, whether there was no entry or a stale one was deleted, the time is taken from
        // the file that was just decoded.
        const int64_t time = entrySeen ? entryTime : m_cache->getFileTime(file);
        // A failed store is only logged, because the thumbnail is already complete and the caller
        // can still be given it.
        if (!m_cache->AddFileBytes(key, width, height, time, bytes, static_cast<int32_t>(count), fill, mediumId))
            logWarn(L"resizeImageAndGetBytes: Failed to add thumbnail %ls", key.c_str());
    }
    return 0;
}

// Reads path, width, height and a flag from elements 0 to 3, and answers with a MIME and bytes
// pair. The output is fixed to ".jpg" without fill, and no medium id is attached to the cache
// entry.
int CVekCtrl::resizeImageAndGetBytesHandler(const wchar_t* source, const VARIANT& in, VARIANT* out)
{
    const std::wstring path = VUtil::GetElementStdStr(in, 0);
    const int width = VUtil::GetElement_long(in, 1);
    const int height = VUtil::GetElement_long(in, 2);
    const bool flag = VUtil::GetBoolElementLoose(in, 3);
    logInfo(L"ResizeImageAndGetBytes for %ls", path.c_str());
    // This service takes a raw path, so a remote caller is refused before any file or cache
    // access.
    if (isRemote(source)) return kNotShared;
    std::wstring mime;
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    const int result = resizeImageAndGetBytes(L"", path, mime, width, height, bytes, count, L".jpg", false, flag, L"");
    // Ownership is taken before the result is tested, so the block is freed on every later exit. A
    // null pointer from a failed resize is harmless here.
    Block held(bytes);
    if (result != 0) return result;
    try {
        putMimeAndBytes(out, mime, bytes, count);
    } catch (const VekException& e) {
        logError(L"\tException in resizeImageAndGetBytes while puting bytes into variant : %ls", e.getMessage());
        return E_FAIL;
    }
    return 0;
}

// Starts the lookup with the reference from element 1. resizeFromId takes the reference as a
// separate argument so that it can call itself with a thumbnail's id while reading all other
// options from the same input.
int CVekCtrl::resizeImageAndGetBytesFromId(const wchar_t* source, const VARIANT& in, VARIANT* out)
{
    return resizeFromId(source, in, out, VUtil::GetElementStdStr(in, 1), false);
}

// Serves three forms of reference: a URL, an encoded path starting with "F*", and a media id. A
// medium that is not itself a picture is replaced by its thumbnail through one recursive call,
// with redirected marking that second pass.
int CVekCtrl::resizeFromId(const wchar_t* source, const VARIANT& in, VARIANT* out, const std::wstring& reference,
                           bool redirected)
{
    const std::wstring firstText = VUtil::GetElementStdStr(in, 0);
    VUtil::GetElementStdStr(in, 1);
    const int width = VUtil::GetElement_long(in, 2);
    const int height = VUtil::GetElement_long(in, 3);
    const bool flag = VUtil::GetBoolElementLoose(in, 4);
    const bool quiet = VUtil::GetBoolElementLoose(in, 5);
    const std::wstring user = VUtil::GetElementStdStr(in, 6);
    const bool jpg = VUtil::GetBoolElementLoose(in, 9);
    const bool fill = VUtil::GetBoolElementLoose(in, 10);
    std::wstring extension = jpg ? L".jpg" : L"";
    const bool hasExtension = VUtil::GetArrayLength(in) > 11;
    // An explicit extension needs at least 12 elements and overrides the jpg flag, even when it is
    // empty. An empty extension lets resizeImageAndGetBytes choose the format from the source
    // name.
    if (hasExtension) extension = VUtil::GetElementStdStr(in, 11);
    // A 1x1 request is answered with code 1 at once, before the sharing check, the media lookup or
    // any image work.
    if (width == 1 && height == 1) return 1;

    const bool remote = isRemote(source);
    // A relayed remote caller names media ids only, and always with the sharing check.
    if (remote && (user.empty() || reference.find(L"://") != std::wstring::npos || reference.rfind(L"F*", 0) == 0 ||
                   reference.find(L'/') != std::wstring::npos))
        return kNotShared;
    // Any non-zero answer counts as not shared. This runs before the reference is resolved, so a
    // refused caller causes no cache or file access here.
    if (!user.empty() && IsMediumShared(firstText, user, reference) != 0) {
        logError(L"ResizeImageAndGetBytesId: Medium %ls not shared!", user.c_str());
        return kNotShared;
    }
    if (!quiet) keepAwake();

    std::wstring mime;
    std::wstring path;
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    // URLs go straight to the resize path with a fixed ".jpg" output, no fill and no medium id;
    // the format and fill options read above apply to the other forms of reference.
    if (reference.find(L"://") != std::wstring::npos) {
        const int result =
            resizeImageAndGetBytes(firstText, reference, mime, width, height, bytes, count, L".jpg", false, flag, L"");
        Block held(bytes);
        if (result != 0) return result;
        putMimeAndBytes(out, mime, bytes, count);
        return 0;
    }
    if (reference.rfind(L"F*", 0) == 0) {
        CStdStr<wchar_t> decoded;
        if (!mediumIdToPath(CStdStr<wchar_t>(reference), decoded)) return VEK_R_NOTFOUND;
        path = decoded;
        static const wchar_t* const kImageExtensions[] = {L"jpg", L"jpe", L"jpeg", L"gif", L"png",
                                                          L"bmp", L"tiff", L"tif", L"pcx"};
        std::wstring ext = extensionOf(path);
        // The table lists extensions without a dot, so the dot is dropped before comparing. A path
        // with no extension stays empty, matches nothing and is treated as not an image.
        if (!ext.empty()) ext.erase(0, 1);
        const bool isImage = std::find_if(std::begin(kImageExtensions), std::end(kImageExtensions),
                                          [&](const wchar_t* e) { return ext == e; }) != std::end(kImageExtensions);
        // Files the resize path is not meant to decode get a thumbnail from the system instead:
        // "clip.mp4" takes this branch, while "scan.TIF" becomes "tif" and goes on to the normal
        // resize. These thumbnails are not put in the cache.
        if (!isImage) {
            std::unique_ptr<IMyImage> thumb = m_imaging->getSystemThumbnail(path, width, height);
            if (!thumb) {
                logInfo(L"Failed to get system thumbnail for %ls", path.c_str());
                return -1;
            }
            const ImageKind kind = IImageProcessing::getImageKind(hasExtension ? extension : L".png");
            bytes = thumb->getBytes(kind, count);
            Block held(bytes);
            if (!bytes || count == 0) return VEK_R_NOTFOUND;
            putMimeAndBytes(out, IImageProcessing::getKindMimeType(kind), bytes, count);
            return 0;
        }
    } else {
        // A quiet request first tries the path the cache remembers for this id, which avoids
        // asking for the medium. The path counts only if the file still exists; otherwise path
        // stays empty and the full lookup runs. On the short way mime stays empty, which just
        // means fileToRead has no UPnP hint.
        if (quiet) {
            std::wstring stored;
            m_cache->GetPathFromId(stored, reference);
            if (fileExists(stored)) path = stored;
        }
        if (path.empty()) {
            std::wstring kind;
            std::wstring thumbnail;
            const int code = GetMediumFromId(firstText, reference, quiet, mime, path, kind, thumbnail);
            if (code != 0) {
                logError(L"[resizeImageAndGetBytesId] error retrieving medium path for %ls from KivMedia: %x",
                         reference.c_str(), static_cast<unsigned>(code));
                return code;
            }
            // Photos and thumbnails are resized directly, and so is a medium that names itself as
            // its thumbnail. Everything else must be replaced by its thumbnail.
            if (kind.find(L"photo") == std::wstring::npos && kind.find(L"thumbnail") == std::wstring::npos &&
                thumbnail != reference) {
                if (thumbnail.empty()) {
                    logWarn(L"[resizeImageAndGetBytesId] the medium does not have any thumbnails: %x", VEK_R_NOTFOUND);
                    return VEK_R_NOTFOUND;
                }
                // One redirection only: a thumbnail that points on again (A -> B -> A) ends here.
                if (redirected) {
                    logWarn(L"[resizeImageAndGetBytesId] the medium does not have any thumbnails: %x", VEK_R_NOTFOUND);
                    return VEK_R_NOTFOUND;
                }
                // The second pass goes through the remote and sharing checks again, now for the
                // thumbnail's id. If video 7 points to photo 9, then 9 is resized; if 9 were a
                // video pointing to 12, the answer would be VEK_R_NOTFOUND.
                return resizeFromId(source, in, out, thumbnail, true);
            }
        }
    }
    // The reference is passed as the medium id, so the cache entry is tied to the medium as well
    // as to the path. After a redirection this is the thumbnail's id, not the one the caller sent.
    const int result =
        resizeImageAndGetBytes(firstText, path, mime, width, height, bytes, count, extension, fill, flag, reference);
    Block held(bytes);
    if (result != 0) return result;
    try {
        putMimeAndBytes(out, mime, bytes, count);
    } catch (const VekException& e) {
        logError(L"\tException in resizeImageAndGetBytes while puting bytes into variant : %ls", e.getMessage());
        return E_FAIL;
    }
    return 0;
}

// Resizes image data sent in element 4 to the size in elements 1 and 2, encoding it by the
// extension in element 0. It does not use the cache, and the answer is the plain bytes without a
// MIME text, unlike the path and id services.
int CVekCtrl::ResizeImageAndGetBytesFromBytes(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring extension = VUtil::GetElementStdStr(in, 0);
    const int width = VUtil::GetElement_long(in, 1);
    const int height = VUtil::GetElement_long(in, 2);
    VUtil::GetBoolElementLoose(in, 3);
    unsigned char* raw = nullptr;
    int length = 0;
    VUtil::GetElement_byteArray(in, 4, &raw, &length);
    std::unique_ptr<unsigned char[]> data(raw);
    logInfo(L"ResizeImageAndGetBytesFromBytes for %ls", extension.c_str());
    // Missing or empty data ends in E_FAIL, while data that is present but cannot be decoded gives
    // VEK_R_NOTFOUND, so a caller can tell the two apart.
    if (!raw || length <= 0) {
        logError(L"\tException in resizeImageAndGetBytes : %ls", L"No Image");
        return E_FAIL;
    }
    std::unique_ptr<IMyImage> image = m_imaging->loadFromBytes(raw, static_cast<std::size_t>(length));
    if (!image) {
        logWarn(L"Failed to read image from bytes");
        return VEK_R_NOTFOUND;
    }
    logDebug(L"\t rescaling");
    std::unique_ptr<IMyImage> scaled = m_imaging->scale(image.get(), width, height, false);
    if (!scaled) {
        logWarn(L"Failed to resize image");
        return 1;
    }
    logDebug(L"\t saving");
    uint32_t count = 0;
    Block bytes(scaled->getBytes(IImageProcessing::getImageKind(extension), count));
    if (!bytes || count == 0) {
        logError(L"CVekCtrl::ResizeImageAndGetBytesFromBytes : failed to get bytes!");
        return E_FAIL;
    }
    putBytes(out, bytes.get(), count);
    return 0;
}

// --- store queries -----------------------------------------------------------

int CVekCtrl::IsThumbnailInDB(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    // The key goes to the store as given. Thumbnails made by resizeImageAndGetBytes are filed
    // under the source text followed by the requested extension, such as "a.png.jpg". A missing
    // entry is a normal answer with return code 0.
    const std::wstring key = VUtil::GetElementStdStr(in, 0);
    int32_t id = 0;
    int64_t time = 0;
    const bool found = m_cache->IsFileInDB(key, id, time);
    if (!found) logInfo(L"IsThumbnailInDB for %ls returned %ls", key.c_str(), L"false");
    VariantClear(out);
    out->vt = VT_BOOL;
    out->boolVal = found ? 1 : 0;
    return 0;
}

// Answers a list of keys, held in element 0, with an array of the same length in which position i
// belongs to key i. An input that is not a variant array returns 1 and leaves out untouched.
int CVekCtrl::IsThumbnailInDBList(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    if (in.vt != (VT_ARRAY | VT_VARIANT)) return 1;
    HeldVariant keys;
    VUtil::GetElement_VARIANT(in, 0, keys.v);
    const LONG n = VUtil::GetArrayLength(keys.v);
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, n);
    for (LONG i = 0; i < n; ++i) {
        std::wstring key;
        try {
            key = VUtil::GetElementStdStr(keys.v, i);
        } catch (const VekException& e) {
            logError(L"CVekCtrl::IsThumbnailInDBList : param bad format %ls: %s", std::to_wstring(i).c_str(), e.what());
            // A key that cannot be read leaves its slot as CreateVariantArray made it. Skipping
            // the slot rather than shortening the answer keeps the later positions lined up with
            // their keys.
            continue;
        }
        int32_t id = 0;
        int64_t time = 0;
        VUtil::PutElement_bool(answer.v, i, m_cache->IsFileInDB(key, id, time));
    }
    VariantClear(out);
    *out = answer.v;
    VariantInit(&answer.v);
    return 0;
}

int CVekCtrl::RemoveThumbDB(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const std::wstring key = VUtil::GetElementStdStr(in, 0);
    return m_cache->DeleteFiles(key) ? 0 : 1;
}

// Decodes the data in element 2 and encodes it again in the format named by element 1, without
// scaling. The answer is the bytes alone.
int CVekCtrl::ConvertImage(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    VUtil::GetElementStdStr(in, 0);
    const std::wstring extension = VUtil::GetElementStdStr(in, 1);
    unsigned char* raw = nullptr;
    int length = 0;
    VUtil::GetElement_byteArray(in, 2, &raw, &length);
    std::unique_ptr<unsigned char[]> data(raw);
    // Empty input never reaches the decoder; it yields a null image and so the same VEK_R_NOTFOUND
    // as data that cannot be decoded.
    std::unique_ptr<IMyImage> image =
        raw && length > 0 ? m_imaging->loadFromBytes(raw, static_cast<std::size_t>(length)) : nullptr;
    if (!image) {
        logWarn(L"Failed to read image from bytes");
        return VEK_R_NOTFOUND;
    }
    logDebug(L"\t converting");
    uint32_t count = 0;
    Block bytes(image->getBytes(IImageProcessing::getImageKind(extension), count));
    if (!bytes || count == 0) {
        logError(L"CVekCtrl::ConvertImage : failed to get bytes!");
        return E_FAIL;
    }
    try {
        putBytes(out, bytes.get(), count);
    } catch (const VekException& e) {
        logError(L"\tException in resizeImageAndGetBytes : %ls", e.getMessage());
        return -1;
    }
    return 0;
}

// --- crop, mosaic, rotate ----------------------------------------------------

int CVekCtrl::CropImageFromId(const wchar_t* source, const VARIANT& in, VARIANT*)
{
    const std::wstring firstText = VUtil::GetElementStdStr(in, 0);
    const std::wstring reference = VUtil::GetElementStdStr(in, 1);
    strictLong(in, 2);
    const int width = strictLong(in, 3);
    const int height = strictLong(in, 4);
    strictLong(in, 5);
    const LONG length = VUtil::GetArrayLength(in);
    if (length > 6) strictLong(in, 6);
    if (length > 7) strictLong(in, 7);
    const std::wstring savePath = length > 8 ? std::wstring(VUtil::GetElementStdStr(in, 8)) : std::wstring();
    // A remote caller may name a media id but not a save path, a URL or an encoded path.
    if (isRemote(source) && (!savePath.empty() || reference.find(L"://") != std::wstring::npos ||
                             reference.rfind(L"F*", 0) == 0))
        return kNotShared;
    std::wstring target;
    if (!savePath.empty()) {
        // The save path is settled before any image work, so a refused path fails while the cache
        // is still unchanged. An empty result from allowed means refusal, which is why an omitted
        // path is kept apart by the outer test.
        target = kiv::imagemodule::SavePath::allowed(savePath);
        if (target.empty()) {
            logWarn(L"CropImageFromId: save path %ls refused", savePath.c_str());
            return E_FAIL;
        }
    }
    std::wstring path;
    const int code = getMediumPath(firstText, reference, path);
    if (code != 0) return code;
    std::wstring extension = workingExtension(path);
    std::wstring file;
    bool temporary = false;
    int32_t id = 0;
    int64_t time = 0;
    // A stored copy under this path is preferred to the file itself. If it cannot be extracted,
    // file stays empty and fileToRead looks for another source.
    if (m_cache->IsFileInDB(path, id, time)) {
        const std::wstring copy = CFileTools::createTempFileName() + L"_r" + extension;
        if (m_cache->ExtractFile(id, copy)) {
            file = copy;
            temporary = true;
        }
    }
    if (file.empty()) file = fileToRead(firstText, path, L"", extension, temporary);
    // Holds a reference to file, so it must come after the last assignment to temporary, whose
    // value it copies. Any later return then removes the extracted or downloaded copy.
    struct Remover {
        const std::wstring& path;
        bool active;
        ~Remover()
        {
            if (active) CFileTools::removePath(path);
        }
    } remover{file, temporary};
    logDebug(L"Loading %ls", file.c_str());
    std::unique_ptr<IMyImage> image = m_imaging->loadImage(file);
    if (!image) {
        logWarn(L"Failed to read image %ls", file.c_str());
        return VEK_R_NOTFOUND;
    }
    logDebug(L"\t rescaling");
    std::unique_ptr<IMyImage> scaled = m_imaging->scale(image.get(), width, height, true);
    if (!scaled) {
        logWarn(L"Failed to resize image");
        return 1;
    }
    logDebug(L"\t saving");
    uint32_t count = 0;
    Block bytes(scaled->getBytes(IImageProcessing::getImageKind(extension), count));
    if (!bytes || count == 0) {
        logError(L"CVekCtrl::CropImageFromId : failed to get bytes!");
        return E_FAIL;
    }
    // A failed write is logged and does not stop the call: the cache is still updated and the
    // result is still 0.
    if (!target.empty() && !kiv::imagemodule::SavePath::writeAtomically(target, bytes.get(), count))
        logWarn(L"CropImageFromId: can't write to save path %ls", target.c_str());
    // Old entries are dropped only once the new picture has been encoded, so a failed load, scale
    // or encoding leaves the store as it was. The replacement is filed at size 0x0, the size
    // fileToRead uses when it looks for a full picture.
    m_cache->DeleteFiles(path);
    if (!m_cache->AddFileBytes(path, 0, 0, m_cache->getFileTime(path), bytes.get(), static_cast<int32_t>(count), true,
                               L""))
        logWarn(L"CropImageFromId: Failed to add thumbnail %ls", path.c_str());
    return 0;
}

// Asks KivMediaV2 for thumbnails matching a search, joins up to four of them into one image
// through a temporary file, and returns that file's MIME type and bytes.
int CVekCtrl::GetMultipleImageThumbnail(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring a = VUtil::GetElementStdStr(in, 0);
    const std::wstring b = VUtil::GetElementStdStr(in, 1);
    const std::wstring search = VUtil::GetElementStdStr(in, 2);
    const LONG fourth = VUtil::GetElement_long(in, 3);
    const int width = VUtil::GetElement_long(in, 4);
    const int height = VUtil::GetElement_long(in, 5);
    const LONG length = VUtil::GetArrayLength(in);
    int margins[4] = {0, 0, 0, 0};
    // Margins are optional one by one, and missing ones stay 0. With 8 elements, for example,
    // elements 6 and 7 fill the first two margins and the last two remain 0.
    for (LONG i = 6; i < 10; ++i)
        if (length > i) margins[i - 6] = VUtil::GetElement_long(in, i);
    std::wstring extension = length > 10 ? lower(VUtil::GetElementStdStr(in, 10)) : std::wstring(L".jpg");
    // An element that is present but empty selects ".gif", whereas an element that is missing
    // altogether has already selected ".jpg" above.
    if (extension.empty()) extension = L".gif";
    HeldVariant fifth;
    if (length > 11) VUtil::GetElement_VARIANT(in, 11, fifth.v);
    int red = 255, green = 0, blue = 255;
    if (length > 12) {
        red = strictLong(in, 12);
        green = strictLong(in, 13);
        blue = strictLong(in, 14);
    }
    HeldVariant request;
    VUtil::CreateVariantArray(request.v, 5);
    VUtil::PutElement_wstring(request.v, 0, a);
    VUtil::PutElement_wstring(request.v, 1, b);
    // The leading space separates the added condition from the caller's search text, so that media
    // without a thumbnail are left out of the results.
    VUtil::PutElement_wstring(request.v, 2, search + L" thumbnailId!=0");
    VUtil::PutElement_long(request.v, 3, fourth);
    VUtil::PutElement_VARIANT(request.v, 4, fifth.v);
    HeldVariant reply;
    HeldVariant codes;
    LONG code = Request(L"KivMediaV2", L"GetSearchMediaThumbnails", request.v, &reply.v, VEK_NOFLAGS, &codes.v);
    // A negative code means the request itself failed and is kept as it is. Otherwise the result
    // of the called service, held in codes, replaces it, and anything but 0 ends the call.
    if (code >= 0) code = VUtil::GetSingleRetcode(codes.v);
    if (code != 0) {
        logError(L"CVekCtrl::GetMultipleImageThumbnail : returned error code %X", static_cast<unsigned>(code));
        return code;
    }
    std::list<std::wstring> paths;
    HeldVariant list;
    VUtil::GetElement_VARIANT(reply.v, 0, list.v);
    const LONG n = VUtil::GetArrayLengthEmpty(list.v);
    for (LONG i = 0; i < n && paths.size() < 4; ++i) paths.push_back(VUtil::GetElementStdStr(list.v, i));
    const std::wstring output = CFileTools::createTempFileName() + L"_r" + extension;
    // Set up before appendImages runs, so the output is removed even if joining fails halfway. The
    // input stream is declared later and therefore closed before the file is deleted.
    struct Remover {
        const std::wstring& path;
        ~Remover() { CFileTools::removePath(path); }
    } remover{output};
    const int result = m_imaging->appendImages(paths, width, height, output, margins[0], margins[1], margins[2],
                                               margins[3], extension, red, green, blue);
    if (result != 0) return result;
    std::ifstream file(kiv::platform::wideToUtf8(output), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && data.empty()) {
        logError(L"\tException in GetMultipleImageThumbnail while puting bytes into variant : %ls", L"Can't read file");
        return E_FAIL;
    }
    const std::wstring mime = extension == L".jpg" || extension == L".jpeg" ? L"image/jpeg"
                              : extension == L".png"                        ? L"image/png"
                                                                            : L"image/gif";
    putMimeAndBytes(out, mime, reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()));
    return 0;
}

// Resolves the medium to a path, then passes that same path to rotate as both its first and its
// third argument. Remote callers are limited to media ids, as in CropImageFromId.
int CVekCtrl::RotateImageFromId(const wchar_t* source, const VARIANT& in, VARIANT*)
{
    const std::wstring firstText = VUtil::GetElementStdStr(in, 0);
    const std::wstring reference = VUtil::GetElementStdStr(in, 1);
    const double angle = VUtil::GetElement_double(in, 2);
    if (isRemote(source) && (reference.find(L"://") != std::wstring::npos || reference.rfind(L"F*", 0) == 0))
        return kNotShared;
    std::wstring path;
    const int code = getMediumPath(firstText, reference, path);
    if (code != 0) return code;
    return m_imaging->rotate(path, angle, path);
}

// --- bitmaps and text images ---------------------------------------------------

int CVekCtrl::VekServiceSaveBitmapToFile(const wchar_t* source, const VARIANT& in, VARIANT*)
{
    HeldVariant pair;
    VUtil::GetElement_VARIANT(in, 0, pair.v);
    const std::wstring path = VUtil::GetElementStdStr(in, 1);
    std::unique_ptr<unsigned char[]> pixels;
    int pixelCount = 0;
    BITMAPINFOHEADER header;
    readBitmapPair(pair.v, pixels, pixelCount, header, L"CVekCtrl::VekServiceSaveBitmapToFile : invalid data");
    // A remote caller gets an empty target and so takes the same refusal branch as a path that
    // allowed turns down.
    const std::wstring target = isRemote(source) ? std::wstring() : kiv::imagemodule::SavePath::allowed(path);
    if (target.empty()) {
        logWarn(L"CVekCtrl::VekServiceSaveBitmapToFile : refused to write to %ls", path.c_str());
        return E_FAIL;
    }
    std::unique_ptr<IMyImage> image = m_imaging->fromBitmap(pixels.get(), static_cast<std::size_t>(pixelCount), header);
    if (!image) {
        logError(L"CVekCtrl::VekServiceSaveBitmapToFile : could not load image");
        return E_FAIL;
    }
    uint32_t count = 0;
    // The format follows the extension of the path that was allowed. Encoding finishes before
    // anything is written, so an encoding failure does not touch the target.
    Block bytes(image->getBytes(IImageProcessing::getImageKind(extensionOf(target)), count));
    if (!bytes || count == 0 || !kiv::imagemodule::SavePath::writeAtomically(target, bytes.get(), count)) {
        logError(L"CVekCtrl::VekServiceSaveBitmapToFile : could not write %ls", target.c_str());
        return E_FAIL;
    }
    logInfo(L"CVekCtrl::VekServiceSaveBitmapToFile : saved to %ls", target.c_str());
    return 0;
}

// Draws text over a background that may be a file path, a bitmap pair or empty, in which case a
// new image is created. The answer is an array of the encoded bytes, the width and the height.
int CVekCtrl::VekServiceGenerateTextImage(const wchar_t* source, const VARIANT& in, VARIANT* out)
{
    HeldVariant background;
    VUtil::GetElement_VARIANT(in, 0, background.v);
    const std::wstring text = VUtil::GetElementStdStr(in, 1);
    const int width = strictLong(in, 2);
    const int height = strictLong(in, 3);
    ImageColor back;
    ImageColor fore;
    fore.red = fore.green = fore.blue = 0;
    fore.alpha = 255;
    // The two colours are read together, and only when at least 6 elements are present. Otherwise
    // the text is opaque black and the background colour keeps the ImageColor defaults.
    if (VUtil::GetArrayLength(in) >= 6) {
        back = colorOf(strictLong(in, 4));
        fore = colorOf(strictLong(in, 5));
    }
    if (width > kMaxTextImageSide || height > kMaxTextImageSide) {
        logError(L"CVekCtrl::VekServiceGenerateTextImage : %dx%d is larger than %dx%d", width, height,
                 kMaxTextImageSide, kMaxTextImageSide);
        return E_FAIL;
    }
    std::unique_ptr<IMyImage> image;
    if (background.v.vt == VT_BSTR) {
        const std::wstring path = background.v.bstrVal ? background.v.bstrVal : L"";
        // Loading from a path is refused to remote callers; the bitmap and empty backgrounds
        // remain open to them.
        if (isRemote(source)) return kNotShared;
        image = m_imaging->loadImage(path);
        if (!image) {
            logError(L"CVekCtrl::VekServiceGenerateTextImage : could not load image (1) : '%ls'", path.c_str());
            return E_FAIL;
        }
        // The loaded picture is scaled only when both sides were given and at least one differs.
        // If either is 0 or less, the picture keeps its own size.
        if (width > 0 && height > 0 && (image->getWidth() != width || image->getHeight() != height)) {
            image = m_imaging->scale(image.get(), width, height, true);
            if (!image) {
                logError(L"CVekCtrl::VekServiceGenerateTextImage : could not create image");
                return E_FAIL;
            }
        }
    } else if (background.v.vt == (VT_ARRAY | VT_VARIANT)) {
        std::unique_ptr<unsigned char[]> pixels;
        int pixelCount = 0;
        BITMAPINFOHEADER header;
        // A malformed pair throws from here, so the code below can rely on pixels and header being
        // filled. The bitmap keeps its own size and is not scaled to width and height.
        readBitmapPair(background.v, pixels, pixelCount, header,
                       L"CVekCtrl::VekServiceGenerateTextImage : invalid bitmap data");
        image = m_imaging->fromBitmap(pixels.get(), static_cast<std::size_t>(pixelCount), header);
        if (!image) {
            logError(L"CVekCtrl::VekServiceGenerateTextImage : could not load image (2) ");
            return E_FAIL;
        }
    } else if (background.v.vt == VT_EMPTY) {
        image = m_imaging->createImage(width, height);
        if (!image) {
            logError(L"CVekCtrl::VekServiceGenerateTextImage : could not create image");
            return E_FAIL;
        }
    } else {
        throw VekInvalidParameterException(L"CVekCtrl::VekServiceGenerateTextImage : invalid backgroundImage VT");
    }
    if (image->getWidth() == 0 || image->getHeight() == 0) {
        logWarn(L"CVekCtrl::VekServiceGenerateTextImage : image has no size, ignoring background");
        // A background without area is replaced by a new image, with 120 standing in for each side
        // that is not positive: a request for 0x50 gives 120x50.
        image = m_imaging->createImage(width > 0 ? width : 120, height > 0 ? height : 120);
        if (!image) {
            logError(L"CVekCtrl::VekServiceGenerateTextImage : could not create image");
            return E_FAIL;
        }
    }
    // With empty text the background itself is encoded and returned.
    if (!text.empty()) {
        logDebug(L"Generating text image %dx%d, %ls", width, height, text.c_str());
        std::unique_ptr<IMyImage> drawn = m_imaging->drawText(image.get(), text, back, fore);
        if (!drawn) {
            logError(L"CVekCtrl::VekServiceGenerateTextImage : could not create image");
            return E_FAIL;
        }
        image = std::move(drawn);
    }
    uint32_t count = 0;
    Block bytes(image->getBytes(ImageKind(3), count));
    if (!bytes) {
        logError(L"\tException in resizeImageAndGetBytes while puting bytes into variant : %ls", L"no bytes");
        return E_FAIL;
    }
    HeldVariant data;
    PutBinaryIntoVariant(data.v, reinterpret_cast<const char*>(bytes.get()), static_cast<int>(count));
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 3);
    VUtil::PutElement_VARIANT(answer.v, 0, data.v);
    // The reported size is read from the final image, not from the request, because a path or
    // bitmap background may have kept its own dimensions.
    VUtil::PutElement_long(answer.v, 1, image->getWidth());
    VUtil::PutElement_long(answer.v, 2, image->getHeight());
    VariantClear(out);
    *out = answer.v;
    // out now owns the array, so the holder is emptied to stop it from releasing the same data on
    // return.
    VariantInit(&answer.v);
    return 0;
}
