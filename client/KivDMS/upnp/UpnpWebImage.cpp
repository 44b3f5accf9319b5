/*
 * Issues image URLs and answers requests for them. issueImage records an id and appendImageUrl
 * writes its URL; getInfo later parses such a path, checks that the id was issued or carries the
 * right tag, fetches the picture and stores its bytes in m_cache under the path. open fetches
 * nothing, so getInfo must have run for the same path before it; it gives out a numbered handle
 * that read, seek and close look up. m_urlLock guards the id tables and the folder URL,
 * m_cacheLock the cache and the handles.
 */
#include "kiv/dms/UpnpWebImage.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpDlnaHeaders.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/vek/VekException.h"

#include <boost/bind/bind.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

using namespace boost::placeholders;

namespace {

// Holds the mutex for a scope, so that early returns and exceptions release it too. It cannot be
// copied, because a copy would unlock a second time.
class Locked {
public:
    explicit Locked(PMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Locked() { m_mutex.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PMutex& m_mutex;
};

/// What makes an image id a remote image.
bool isUrl(const std::string& imageId) { return imageId.find("://") != std::string::npos; }

// Words that getInfo reads as a key followed by a value. The first path part that is none of them
// starts the image id.
bool isKey(const std::string& token)
{
    return token == "w" || token == "h" || token == "t" || token == "u" || token == "k";
}

/// A box size: decimal digits only, positive, of sane length.
bool parseSize(const std::string& text, int& out)
{
    // Six digits end at 999999, so the sum below cannot overflow an int. Zero passes here and is
    // turned down by getInfo.
    if (text.empty() || text.size() > 6)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool parseHexKey(const std::string& text, uint32_t& out)
{
    // Eight hex digits fill exactly 32 bits, so the shift below never pushes one out. "1f" gives
    // 1, then 1 * 16 + 15 = 31.
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    out = value;
    return true;
}

// Expects the extension with its dot, as getInfo cuts it off.
const char* contentTypeOf(const std::string& extension)
{
    if (extension == ".png")
        return "image/png";
    if (extension == ".jpg")
        return "image/jpeg";
    if (extension == ".gif")
        return "image/gif";
    return "application/octet-stream";
}

// Compares in a time that does not tell how much of a guessed tag was right.
bool sameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of every pair of bytes without leaving early; it stays 0 only
    // when all pairs match.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// A handle is a number dressed as a pointer, never an address. It must not be dereferenced, only
// looked up in m_handles, where a closed number is no longer found.
void* handleOf(uint32_t number)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
}

} // namespace

UpnpWebImage::UpnpWebImage(const std::string& path, const boost::shared_ptr<UpnpImageSource>& satellite)
    : UpnpWebVirtualFolder(path), m_satellite(satellite)
{
    // The bound pointer is not counted as an owner, so the folder must outlive every call through
    // these slots.
    VirtualFolderHandler::getInfo = boost::bind(&UpnpWebImage::getInfo, this, _1, _2, _3);
    VirtualFolderHandler::open = boost::bind(&UpnpWebImage::open, this, _1, _2, _3);
    VirtualFolderHandler::read = boost::bind(&UpnpWebImage::read, this, _1, _2, _3);
    VirtualFolderHandler::write = boost::bind(&UpnpWebImage::writeFunc, this, _1, _2, _3);
    VirtualFolderHandler::seek = boost::bind(&UpnpWebImage::seek, this, _1, _2, _3);
    VirtualFolderHandler::close = boost::bind(&UpnpWebImage::close, this, _1);
}

UpnpWebImage::~UpnpWebImage() = default;

// The key stands for a remote URL in untagged image URLs. Issuing and issuing again must give the
// same key, so it depends on the text alone.
uint32_t UpnpWebImage::urlKey(const std::string& url)
{
    // Boost's hash_combine over the UTF-16 code units of the URL.
    uint32_t key = 0;
    // Unsigned arithmetic wraps at 32 bits, which the hash relies on. From key 0 the unit 0x41
    // gives 0x9e3779fa.
    auto combine = [&key](uint32_t unit) { key ^= unit + 0x9e3779b9u + (key << 6) + (key >> 2); };
    for (wchar_t wc : utf8ToWide(url)) {
        uint32_t cp = static_cast<uint32_t>(wc);
        // Where wchar_t has 32 bits, such a character arrives as one unit and is split into its
        // surrogate pair, so that the key equals the one made with 16-bit units. 0x1F600 less
        // 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            combine(0xD800u + (cp >> 10));
            combine(0xDC00u + (cp & 0x3FFu));
        } else {
            combine(cp);
        }
    }
    return key;
}

// Leaves only the unreserved URL characters as they are. A slash becomes "%2F" and a space "%20",
// so an id with slashes stays one part of the URL.
std::string UpnpWebImage::percentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes above 0x7F, as
    // UTF-8 text has them.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Issues the id and writes a single URL. For several sizes of one picture, one issueImage can
// serve several appendImageUrl calls.
std::string UpnpWebImage::getImageUrl(const std::string& imageId, int width, int height,
                                      const std::string& extension, bool t)
{
    std::string url;
    appendImageUrl(url, issueImage(imageId), width, height, extension.c_str(), t);
    return url;
}

// The caller holds m_urlLock. The URL is built anew only when the server's address or port has
// changed since the last call.
std::shared_ptr<const std::string> UpnpWebImage::folderUrlLocked()
{
    const char* address = UpnpGetServerIpAddress();
    const unsigned port = UpnpGetServerPort();
    if (!m_folderUrl || m_folderPort != port || m_folderAddress != (address ? address : "")) {
        auto url = std::make_shared<std::string>();
        appendUrl(*url);
        // A new string replaces the old one instead of changing it, so an ImageRef that still
        // holds the old one can read it without the lock.
        m_folderUrl = std::move(url);
        m_folderAddress = address ? address : "";
        m_folderPort = port;
    }
    return m_folderUrl;
}

// The caller holds m_urlLock. Each call counts, even for an id already in the table, because
// issueAgain judges by this count how far the ids may have aged.
void UpnpWebImage::rememberLocked(const std::string& imageId, bool remote, uint32_t key, const std::string* tag)
{
    ++m_remembered;
    // Without a tag function a remote image is found by its key and a local one by its id. With
    // one, both kinds are kept by id together with their tag.
    if (remote && !m_idTag)
        m_urlTable.put(key, imageId);
    else if (!m_idTag)
        m_issuedIds.put(imageId, std::string());
    else if (tag)
        m_issuedIds.put(imageId, *tag);
    else if (!m_issuedIds.get(imageId)) // made the newest entry when there
        m_issuedIds.put(imageId, m_idTag(imageId));
}

std::shared_ptr<const std::string> UpnpWebImage::folderUrl()
{
    Locked guard(m_urlLock);
    return folderUrlLocked();
}

// Read this before issuing a group of ids and pass it to issueAgain as issuedAt, so that their own
// issue is part of the difference.
uint64_t UpnpWebImage::issueCount()
{
    Locked guard(m_urlLock);
    return m_remembered;
}

// Keeps ids that are still in use from falling out of the tables. With a capacity of 100 and 10
// ids, nothing is done up to a difference of 89 (89 + 10 < 100); from 90 on, all ten are
// remembered again.
void UpnpWebImage::issueAgain(const std::vector<std::string>& imageIds, uint64_t& issuedAt)
{
    Locked guard(m_urlLock);
    // The tables drop only their least recent entry, and only when one more
    // comes: an id is dropped only once capacity - 1 others were remembered
    // after it. Fewer than capacity - imageIds remembered since issuedAt
    // (which counts the ids' own issue too) leave every one of them there.
    if (m_remembered - issuedAt + imageIds.size() < kTableCapacity)
        return;
    // Taken before the loop, so that the next call counts this round as well.
    issuedAt = m_remembered;
    for (const auto& imageId : imageIds) {
        const bool remote = isUrl(imageId);
        rememberLocked(imageId, remote, remote && !m_idTag ? urlKey(imageId) : 0);
    }
}

// Gathers the parts of an image URL that do not depend on the size, and makes the id known to
// getInfo before the URL can be used.
UpnpWebImage::ImageRef UpnpWebImage::issueImage(const std::string& imageId)
{
    ImageRef ref;
    ref.remote = isUrl(imageId);
    const uint32_t key = ref.remote && !m_idTag ? urlKey(imageId) : 0;
    // An id's tag is computed once while the folder remembers the id (an
    // HMAC per picture is much of writing a page), and outside the lock.
    bool tagged = false;
    if (m_idTag) {
        Locked guard(m_urlLock);
        if (const std::string* known = m_issuedIds.get(imageId)) {
            // A hit counts like a new entry, since the lookup made this id the newest and so aged
            // the others.
            ++m_remembered;
            // Copied while the lock is held, because the pointer leads into the table, which
            // another thread may change afterwards.
            ref.tag = *known;
            ref.folderUrl = folderUrlLocked();
            tagged = true;
        }
    }
    // Two threads may both get here with the same new id, and each stores its own result. The tag
    // function must therefore give the same tag for the same id, as the check in getInfo needs
    // too.
    if (!tagged) {
        if (m_idTag)
            ref.tag = m_idTag(imageId);
        Locked guard(m_urlLock);
        rememberLocked(imageId, ref.remote, key, m_idTag ? &ref.tag : nullptr);
        ref.folderUrl = folderUrlLocked();
    }
    if (ref.remote && !m_idTag) {
        char text[16];
        // Written without leading zeros; parseHexKey takes one to eight digits. Eight digits and
        // the final zero fit easily.
        std::snprintf(text, sizeof text, "%x", key);
        ref.field = text;
    } else {
        // A tagged URL names the image itself, so that it answers after a
        // restart, when the table of keys is empty; the tag keeps it from
        // naming any other picture or address.
        ref.field = percentEncode(imageId);
    }
    return ref;
}

// For a local image of 160 by 120 without t or tag, the folder's URL is followed by
// "w/160/h/120/t/false/u/false/", then the field and the extension, which brings its own dot.
void UpnpWebImage::appendImageUrl(std::string& out, const ImageRef& ref, int width, int height,
                                  const char* extension, bool t) const
{
    // Three of these per picture on a page: the part after the folder's URL
    // is put together on the stack and appended at once.
    char box[96];
    char* p = box;
    auto put = [&p](const char* text, std::size_t n) {
        std::memcpy(p, text, n);
        p += n;
    };
    put("w/", 2);
    // The end given to to_chars is only a limit; an int takes at most 11 characters, so neither
    // number reaches it.
    p = std::to_chars(p, box + 40, width).ptr;
    put("/h/", 3);
    p = std::to_chars(p, box + 80, height).ptr;
    if (t)
        put("/t/true", 7);
    else
        put("/t/false", 8);
    if (ref.remote)
        put("/u/true/", 8);
    else
        put("/u/false/", 9);
    // The limit of 32 keeps the longest text within box: two numbers of 11 characters, the fixed
    // words and the tag come to 79 of 96. A longer tag is left out of the URL. Raise box along
    // with this limit or with any new key.
    if (!ref.tag.empty() && ref.tag.size() <= 32) {
        put("k/", 2);
        put(ref.tag.data(), ref.tag.size());
        put("/", 1);
    }
    if (ref.folderUrl)
        out += *ref.folderUrl;
    out.append(box, static_cast<std::size_t>(p - box));
    out += ref.field;
    out += extension;
}

// Parses the path, checks the id, fetches the picture and describes it. It returns 0 only once the
// bytes are in m_cache, where open looks for them; any failure gives -1.
int UpnpWebImage::getInfo(void*, const char* path, UpnpFileInfo* info)
{
    // The added slash makes idStart + 1 the start of the id even when no key came before it.
    const std::string p = "/" + std::string(path ? path : "");
    try {
        int width = 0, height = 0;
        bool t = false, remote = false, valid = true;
        std::string name, extension, tag;
        std::size_t idStart = 0, pos = 0;
        bool hasId = false;
        while (valid) {
            while (pos < p.size() && p[pos] == '/')
                ++pos;
            if (pos >= p.size())
                break;
            std::size_t end = p.find('/', pos);
            if (end == std::string::npos)
                end = p.size();
            const std::string token = p.substr(pos, end - pos);
            // The id runs from here to the end of the path, so the slashes within it are not read
            // as separators.
            if (!isKey(token)) {
                hasId = true;
                break;
            }
            pos = end;
            while (pos < p.size() && p[pos] == '/')
                ++pos;
            if (pos >= p.size()) {
                valid = false; // a key without its value
                break;
            }
            end = p.find('/', pos);
            if (end == std::string::npos)
                end = p.size();
            const std::string value = p.substr(pos, end - pos);
            if (token == "w")
                valid = parseSize(value, width);
            else if (token == "h")
                valid = parseSize(value, height);
            else if (token == "t")
                t = value == "true";
            else if (token == "k")
                tag = value;
            else
                remote = value == "true";
            // Marks the slash after the last value. In "/w/160/h/120/x/y.jpg" it is 12, and the id
            // part is "x/y.jpg".
            idStart = end;
            pos = end;
        }
        if (valid && hasId) {
            name = p.substr(idStart + 1);
            // Cuts extensions from the end until one is not ".resize": "abc.jpg.resize" first
            // leaves "abc.jpg", then the name "abc" with ".jpg". A name that runs out of dots is
            // refused.
            do {
                const std::size_t dot = name.rfind('.');
                if (dot == std::string::npos) {
                    valid = false;
                    break;
                }
                extension = name.substr(dot);
                name.erase(dot);
            } while (extension == ".resize");
        }
        // A size left out of the path is still 0, so both w and h are required.
        if (!valid || width <= 0 || height <= 0) {
            logDebug(L"Invalid image url: %s", p.c_str());
            return -1;
        }

        // Only what getImageUrl handed out is fetched.
        bool known = false;
        {
            Locked guard(m_urlLock);
            // Here the name is the hex key of a URL. The URL is copied under the lock and takes
            // the key's place for the fetch below.
            if (remote && !m_idTag) {
                uint32_t key = 0;
                const std::string* url = parseHexKey(name, key) ? m_urlTable.get(key) : nullptr;
                if (url) {
                    name = *url;
                    known = true;
                }
            } else if (remote == isUrl(name)) {
                // Named as issued: a URL only with "u/true", a local id only without.
                known = !name.empty() && m_issuedIds.get(name) != nullptr;
            }
        }
        // The second way to be known: an id that is not in the table passes if the tag computed
        // for it now equals the one in the path. This runs outside m_urlLock.
        if (!known && !name.empty() && !tag.empty() && m_idTag && remote == isUrl(name))
            known = sameText(m_idTag(name), tag);
        if (!known) {
            logDebug(L"Unknown image id in url: %s", p.c_str());
            return -1;
        }
        if (!m_satellite)
            return -1;

        boost::shared_ptr<Bytes> bytes;
        // No lock is held during the fetch, so a slow picture does not hold up other requests.
        m_satellite->getImage(bytes, utf8ToWide(name), width, height, utf8ToWide(extension), t);
        if (!bytes || bytes->empty())
            return -1;

        upnpadapter::setFileInfo(info, static_cast<off_t>(bytes->size()), std::time(nullptr), false, true,
                                 contentTypeOf(extension));
        if (extension == ".jpg" && m_jpegFeatures) {
            // The features are asked for the size found in the bytes, since the picture sent need
            // not fill the box that was requested.
            const ImageSize sent = jpegSize(*bytes);
            upnpadapter::setExtraHeaders(info,
                                         UpnpDlnaHeaders::answerHeaders(contentTypeOf(extension),
                                                                        m_jpegFeatures(sent.width, sent.height),
                                                                        UpnpDlnaHeaders::requestAsksForFeatures()));
        }

        const Clock::time_point now = Clock::now();
        Locked guard(m_cacheLock);
        // At most one sweep a second, so that a burst of requests does not walk the whole cache
        // each time.
        if (now - m_lastSweep >= std::chrono::seconds(1)) {
            expireLocked(now);
            m_lastSweep = now;
        }
        // The key is the path as received, without the slash added above, because open searches
        // with that same text. A null path cannot get here: it has no id and was refused.
        CacheEntry& entry = m_cache[path];
        entry.bytes = bytes;
        // One more getInfo whose open is still awaited. Fresh bytes replace the old ones for later
        // opens, while downloads already running keep theirs through their own pointer.
        ++entry.pending;
        entry.fetched = now;
        return 0;
    } catch (const std::runtime_error& e) {
        logWarn(L"runtime_error: %s", e.what());
    } catch (const std::logic_error& e) {
        logWarn(L"logic_error: %s", e.what());
    } catch (const VekException& e) {
        logWarn(L"VekException: %ls", e.getMessage());
    } catch (const std::exception& e) {
        // Nothing may escape into the web server's C code.
        logWarn(L"Image request failed: %s", e.what());
    }
    return -1;
}

// Gives out what getInfo stored and returns null when the cache has nothing for this path.
void* UpnpWebImage::open(void*, const char* path, enum UpnpOpenFileMode mode)
{
    if (mode != UPNP_READ || !path)
        return nullptr;
    Locked guard(m_cacheLock);
    auto found = m_cache.find(path);
    if (found == m_cache.end())
        return nullptr;
    CacheEntry& entry = found->second;
    // The count may already be 0, when a sweep cleared it or the path is opened more often than it
    // was asked for.
    if (entry.pending > 0)
        --entry.pending;
    ++entry.opened;
    if (++m_nextHandle == 0) // 0 would read as a failed open
        ++m_nextHandle;
    // The download shares the bytes, so they last until it ends even if the cache entry gets
    // others. It keeps the path so that close can find the entry again.
    auto download = boost::shared_ptr<Download>(new Download{0, path, entry.bytes});
    m_handles[m_nextHandle] = download;
    return handleOf(m_nextHandle);
}

// The lock covers only the lookup. The returned pointer keeps the download alive if another thread
// closes it, but its position is not guarded: calls on one handle must not overlap.
boost::shared_ptr<UpnpWebImage::Download> UpnpWebImage::findDownload(void* handle)
{
    const uintptr_t number = reinterpret_cast<uintptr_t>(handle);
    Locked guard(m_cacheLock);
    // Handles are made from 32-bit numbers, so a larger value cannot be one; the cast below would
    // cut it down to some other handle's number.
    if (number > UINT32_MAX)
        return {};
    auto found = m_handles.find(static_cast<uint32_t>(number));
    return found == m_handles.end() ? boost::shared_ptr<Download>() : found->second;
}

int UpnpWebImage::read(void* handle, char* buffer, unsigned length)
{
    const boost::shared_ptr<Download> download = findDownload(handle);
    if (!download)
        return -1;
    const std::size_t size = download->bytes ? download->bytes->size() : 0;
    // At or past the end the answer is 0, the end of the file; -1 is kept for an unknown handle.
    if (download->position >= size)
        return 0;
    // With 10 bytes, position 8 and a length of 4, this gives 2.
    const std::size_t n = std::min<std::size_t>(length, size - download->position);
    std::memcpy(buffer, download->bytes->data() + download->position, n);
    download->position += static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int UpnpWebImage::writeFunc(void*, char*, unsigned)
{
    logError(L"UpnpWebImage::writeFunc not implemented");
    return -1;
}

int UpnpWebImage::seek(void* handle, off_t offset, int origin)
{
    const boost::shared_ptr<Download> download = findDownload(handle);
    if (!download)
        return -1;
    const int64_t size = download->bytes ? static_cast<int64_t>(download->bytes->size()) : 0;
    int64_t base;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(download->position); break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    // Outside the bytes, the next read simply gives 0. The base lies within
    // [0, size], so comparing the offset against the distances first keeps
    // any 64-bit offset a player sends from overflowing the sum.
    const int64_t off = static_cast<int64_t>(offset);
    // With size 100 and position 40, an offset of 70 from the current place exceeds the distance
    // of 60, so the position becomes 100. An offset of -50 lies before the start and ends at 100
    // as well.
    const bool inside = off >= -base && off <= size - base;
    download->position = static_cast<uint32_t>(inside ? base + off : size);
    return 0;
}

// An unknown handle also gives 0. The cache entry goes with its last user, when no download is
// open and no getInfo still awaits its open.
int UpnpWebImage::close(void* handle)
{
    const uintptr_t number = reinterpret_cast<uintptr_t>(handle);
    if (number > UINT32_MAX)
        return 0;
    Locked guard(m_cacheLock);
    auto found = m_handles.find(static_cast<uint32_t>(number));
    if (found == m_handles.end())
        return 0;
    // The path belongs to the download, so the entry must be found before the handle is erased.
    auto entry = m_cache.find(found->second->path);
    if (entry != m_cache.end()) {
        if (entry->second.opened > 0)
            --entry->second.opened;
        if (entry->second.opened == 0 && entry->second.pending == 0)
            m_cache.erase(entry);
    }
    m_handles.erase(found);
    return 0;
}

void UpnpWebImage::expireUnopened(Clock::time_point now)
{
    Locked guard(m_cacheLock);
    expireLocked(now);
}

// The caller holds m_cacheLock. A getInfo that no open follows would otherwise leave its bytes in
// the cache for good.
void UpnpWebImage::expireLocked(Clock::time_point now)
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (now - it->second.fetched >= kUnopenedLifetime) {
            // An old entry with open downloads stays, but with nothing pending, so that the last
            // close removes it.
            it->second.pending = 0;
            if (it->second.opened == 0) {
                it = m_cache.erase(it);
                continue;
            }
        }
        ++it;
    }
}

// Includes entries past their lifetime that no sweep has met yet.
std::size_t UpnpWebImage::cachedPaths() const
{
    Locked guard(m_cacheLock);
    return m_cache.size();
}

std::size_t UpnpWebImage::openHandles() const
{
    Locked guard(m_cacheLock);
    return m_handles.size();
}

// Stored without a lock while getInfo reads it, so it must be set before requests arrive.
void UpnpWebImage::setJpegFeatures(const JpegFeatures& features) { m_jpegFeatures = features; }

// Also changes the form of the URLs: with a tag function a remote image is named by its URL
// instead of its key, and keys are no longer looked up. It is stored without a lock, so set it
// before the first URL is issued.
void UpnpWebImage::setIdTag(const IdTag& tag) { m_idTag = tag; }

// Walks the JPEG segments up to the frame header and returns width and height, or 0 by 0 when the
// bytes are no JPEG or end too early.
ImageSize UpnpWebImage::jpegSize(const Bytes& bytes)
{
    const std::size_t n = bytes.size();
    const auto at = [&bytes](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8) return {0, 0};
    std::size_t i = 2;
    // Four bytes must remain: the marker and the length after it.
    while (i + 4 <= n) {
        if (at(i) != 0xFF) return {0, 0};
        const unsigned marker = at(i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            i += 2;
            continue;
        }
        // The start-of-frame markers; C4, C8 and CC are other segments.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // After the marker come a length of two bytes, one byte of precision, then the height
            // and only then the width, each high byte first. The bytes 01 E0 02 80 mean a height
            // of 480 and a width of 640.
            if (i + 9 > n) return {0, 0};
            return {static_cast<int>(at(i + 7) << 8 | at(i + 8)), static_cast<int>(at(i + 5) << 8 | at(i + 6))};
        }
        if (marker == 0xD9 || marker == 0xDA) return {0, 0}; // the image ends or its data starts
        // The length counts its own two bytes but not the marker's: FF E0 00 10 moves on by 18.
        // Even a length of 0 moves on by 2, so the loop ends.
        i += 2 + (at(i + 2) << 8 | at(i + 3));
    }
    return {0, 0};
}
