#pragma once
// The head of the server's answer to an HTTP GET or HEAD of a download: which
// answer the request gets (the part of a range, the whole, or none of it),
// the bytes that follow and the head's text. One plan for the answers the
// session writes on its connection and for those it gives the stream
// proxy's relay in the process, so that both are the same.

#include <cstdint>
#include <string>

class CRTSPReq;

struct HttpDownloadHead {
    enum Kind { kFull, kPartial, kUnsatisfiable };
    /// What a server announces for a stream whose length is not known.
    static constexpr uint64_t kUnknownLength = 1073741824;

    Kind kind{kFull};
    /// kPartial: the first and last byte sent; kFull: -1 both.
    int64_t start{-1};
    int64_t end{-1};
    /// The length announced (kUnknownLength for 0).
    uint64_t length{0};
    /// The request asked "Connection: close".
    bool close{false};
    std::string text;

    /// The plan for request r of a file (direct) or a fed stream, of length
    /// bytes (0: unknown) and content type; filePath gives a file's DLNA
    /// features when the request asks for them. A stream's ranges are
    /// ignored for the players that mishandle them.
    static HttpDownloadHead plan(const CRTSPReq& r, bool direct, uint64_t length, const char* type,
                                 const std::string& filePath);

    /// The answer to a name that is neither fed nor registered.
    static std::string notFound();

    /// Bytes the answer's body holds (none for a HEAD or a refusal).
    uint64_t bodyBytes(bool head) const;
    /// The sender ends the connection once the body went out: a whole
    /// download, a refusal, a range asked with "Connection: close" and a
    /// range that does not end past its first byte; any other range keeps
    /// the connection for the next request.
    bool endsConnection(bool head) const;
};
