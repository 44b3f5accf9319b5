#pragma once
// The "/images/" folder: serves the pictures of the browse tree resized to
// the box that the URL names. get-info fetches the bytes from the image
// source and caches them under the request path; open/read/seek/close serve
// them from numbered download records. Only ids that getImageUrl handed out
// are served, so a player cannot make the image service read arbitrary
// pictures or fetch arbitrary addresses; with a tag function set, a URL
// instead names the id (or the remote URL) itself with the id's tag, and
// stays valid across restarts.

#include "kiv/dms/UpnpImageSource.h"
#include "kiv/dms/UpnpLruTable.h"
#include "kiv/dms/UpnpWebVirtualFolder.h"
#include "kiv/foundation/PMutex.h"

#include "kiv/foundation/ImageFit.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class UpnpWebImage : public UpnpWebVirtualFolder {
public:
    using Bytes = UpnpImageSource::Bytes;
    using Clock = std::chrono::steady_clock;

    /// The record of one open read.
    struct Download {
        uint32_t position{0};
        std::string path;
        boost::shared_ptr<Bytes> bytes;
    };

    /// How many remote URLs and local ids are remembered at most.
    static constexpr std::size_t kTableCapacity = 10000;
    /// How long fetched bytes wait for an open.
    static constexpr std::chrono::seconds kUnopenedLifetime{60};

    UpnpWebImage(const std::string& path, const boost::shared_ptr<UpnpImageSource>& satellite);
    virtual ~UpnpWebImage();

    /// What the URLs of one image share: the folder's URL at the time, and
    /// the image's name in them, the percent-encoded id or, for a remote URL
    /// without a tag function, the hex key it is remembered under.
    struct ImageRef {
        std::shared_ptr<const std::string> folderUrl;
        std::string field;
        bool remote{false};
        std::string tag; ///< the id's tag (with an idTag set)
    };

    /// The tag of an image id (a remote URL too): a URL carrying it ("k/TAG/") is served
    /// whatever this folder remembers, so that a player's saved image URL
    /// answers after a restart; it must not be guessable without a secret.
    using IdTag = boost::function<std::string(const std::string& imageId)>;
    /// Set before the folder is published; without it only issued ids are served.
    void setIdTag(const IdTag& tag);

    /// The URL that serves imageId (a medium id, a file reference or a URL)
    /// fitted to width x height as extension (with its dot).
    std::string getImageUrl(const std::string& imageId, int width, int height, const std::string& extension, bool t);
    /// Remembers imageId as handed out; one call serves all the sizes that
    /// an item shows of it.
    ImageRef issueImage(const std::string& imageId);
    /// How many ids were remembered so far, counting repeats.
    uint64_t issueCount();
    /// Issues again image ids that issueImage handed out when issueCount()
    /// was issuedAt, for a listing given again as it was written; ids the
    /// tables cannot have dropped since are left as they are. issuedAt
    /// becomes the count of this issue.
    void issueAgain(const std::vector<std::string>& imageIds, uint64_t& issuedAt);
    /// The folder's URL now (the server's address and port), as the URLs
    /// of an image issued now start.
    std::shared_ptr<const std::string> folderUrl();
    /// Appends the URL that serves ref fitted to width x height as extension.
    /// The URL holds no character that XML escapes.
    void appendImageUrl(std::string& out, const ImageRef& ref, int width, int height, const char* extension,
                        bool t) const;

    /// The fourth protocolInfo field of a JPEG of that size, as the listing
    /// gives it for the picture sent.
    using JpegFeatures = boost::function<std::string(int width, int height)>;
    /// A JPEG's answer then carries its DLNA headers with the features of
    /// its own size (read from its header); without it, the server's.
    void setJpegFeatures(const JpegFeatures& features);
    /// The size in a JPEG's frame header; {0, 0} when bytes hold none.
    static ImageSize jpegSize(const Bytes& bytes);

    int getInfo(void* context, const char* path, UpnpFileInfo* info);
    void* open(void* context, const char* path, enum UpnpOpenFileMode mode);
    int read(void* handle, char* buffer, unsigned length);
    int writeFunc(void* handle, char* buffer, unsigned length);
    int seek(void* handle, off_t offset, int origin);
    int close(void* handle);

    /// Drops fetched bytes that nobody opened since before now - lifetime.
    void expireUnopened(Clock::time_point now);
    std::size_t cachedPaths() const;
    std::size_t openHandles() const;

    /// The key under which a remote URL is remembered.
    static uint32_t urlKey(const std::string& url);
    /// Letters, digits and "-._~" stay; every other byte becomes %XX.
    static std::string percentEncode(const std::string& text);

private:
    /// Bytes fetched for one request path: pending counts get-infos not yet
    /// followed by an open, opened the reads still open.
    struct CacheEntry {
        boost::shared_ptr<Bytes> bytes;
        unsigned pending{0};
        unsigned opened{0};
        Clock::time_point fetched;
    };

    boost::shared_ptr<Download> findDownload(void* handle);
    /// With urlLock held.
    std::shared_ptr<const std::string> folderUrlLocked();
    /// tag: the id's tag when it is known (with a tag function; computed
    /// here for an id not remembered when it is not given).
    void rememberLocked(const std::string& imageId, bool remote, uint32_t key, const std::string* tag = nullptr);
    void expireLocked(Clock::time_point now);

    boost::shared_ptr<UpnpImageSource> m_satellite;
    mutable PMutex m_cacheLock{false};    // guards nextHandle, handles and cache
    uint32_t m_nextHandle{0};
    PMutex m_urlLock{false};              // guards urlTable and issuedIds
    // Remote URLs by key, while no tag function is set; the ids (and, with
    // a tag function, the remote URLs too) in issuedIds.
    UpnpLruTable<uint32_t, std::string> m_urlTable{kTableCapacity};
    UpnpLruTable<std::string, std::string> m_issuedIds{kTableCapacity}; // id -> its tag (with a tag function)
    uint64_t m_remembered{0};              // puts into either table (urlLock)
    // The folder's URL as last built, and the server address and port it
    // was built from (guarded by urlLock): rebuilt when either changes.
    std::shared_ptr<const std::string> m_folderUrl;
    std::string m_folderAddress;
    unsigned m_folderPort{0};
    std::map<uint32_t, boost::shared_ptr<Download>> m_handles;
    std::map<std::string, CacheEntry> m_cache;
    Clock::time_point m_lastSweep{};
    JpegFeatures m_jpegFeatures; // set before the folder is published
    IdTag m_idTag;               // likewise
};
