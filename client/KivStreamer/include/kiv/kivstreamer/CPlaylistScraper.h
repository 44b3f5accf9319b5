#pragma once
// Turns a web playlist or page (PLS, M3U, ASX, RAM, SMIL, HTML, QTL) into the
// stream URLs it names. Documents are fetched over http(s) only, at most
// kMaxDocument bytes each; local files are read only when the owner allows
// it (a path that came from the media library, never a caller's text).

#include <cstddef>
#include <string>
#include <vector>

class CPlaylistScraper {
public:
    /// Ordered, without duplicates.
    using EntryList = std::vector<std::wstring>;
    static constexpr std::size_t kMaxDocument = 100000;
    /// All hops of one request together.
    static constexpr int kRequestTimeoutMs = 10000;

    explicit CPlaylistScraper(bool allowLocalFiles = false) : CPlaylistScraper(allowLocalFiles, kRequestTimeoutMs) {}
    /// The same with another limit than kRequestTimeoutMs for each request
    /// (a test of a stalled server then does not wait 10 s).
    CPlaylistScraper(bool allowLocalFiles, int requestTimeoutMs)
        : m_allowLocalFiles(allowLocalFiles), m_requestTimeoutMs(requestTimeoutMs)
    {
    }

    /// Classifies url by protocol, content type and extension and scrapes it
    /// with its format's rules: 0 entries in list, 2 a plain stream or
    /// nothing found, 5 an HTML page, 404 unreachable, -1 a SMIL document
    /// without a body. hint names the player family when one is known.
    int ScrapeUrl(const std::wstring& url, std::wstring& contentType, std::wstring& hint, EntryList& list) const;

    /// The Content-Type of url by a HEAD request: 0, or 404 when it cannot be had.
    int GetHTTPMimetype(const std::wstring& url, std::wstring& type, const std::wstring& userAgent) const;
    /// At most maxBytes of url (GET, or a local file when allowed): 0 or 404.
    int DownloadText(const std::wstring& url, std::string& text, std::size_t maxBytes,
                     const std::wstring& userAgent) const;

    // Download url and parse it: 0 with entries, 2 without, 404 when the
    // download fails (-1 also for a SMIL document without a body).
    int scrapePls(const std::wstring& url, EntryList& list) const;
    int scrapeM3u(const std::wstring& url, EntryList& list) const;
    int scrapeAsx(const std::wstring& url, EntryList& list) const;
    int scrapeRam(const std::wstring& url, EntryList& list) const;
    int scrapeSmil(const std::wstring& url, EntryList& list) const;
    int scrapeQtl(const std::wstring& url, EntryList& list) const;

    // The parsers on a downloaded text; each gives what its scraper gives.
    /// 0, or -1 without "[playlist]".
    static int parsePlsText(const std::string& text, EntryList& list);
    /// One URL alone, or the lines that begin with a stream scheme; 0.
    static int parseBasicText(const std::string& text, EntryList& list);
    /// parsePlsText when the text holds "[playlist]" (any case), else parseBasicText; 0 or 2 by the list.
    static int parsePlsOrBasicText(const std::string& text, EntryList& list);
    static int parseM3uText(const std::string& text, EntryList& list);
    static int parseAsxText(const std::string& text, EntryList& list);
    static int parseSmilText(const std::string& text, EntryList& list);
    static int parseQtlText(const std::string& text, EntryList& list);

    /// Adds the UTF-8 text unless the list holds it already.
    static void addEntry(EntryList& list, const std::string& entry);

    /// The limit of each request, in milliseconds.
    int requestTimeoutMs() const { return m_requestTimeoutMs; }

private:
    bool m_allowLocalFiles;
    int m_requestTimeoutMs;
};
