#pragma once
// What a request to the stack's server may send before libupnp reads it
// (see UpnpRequestCheck.cpp); internal to libKivUpnp.so.

#include "UpnpXmlDepth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Follows the bytes of one request as they are read, head and body, and
/// says when the request must be refused: its target would have the stack
/// look a host name up (400), its head or a chunk's framing is beyond reading
/// (400), its body, decoded, passes the most the stack takes (413), or its
/// XML nests deeper than a control point ever needs (400).
class UpnpRequestCheck {
public:
    /// The request may go on.
    static constexpr int kGoOn = 0;
    static constexpr int kBadRequest = 400;
    static constexpr int kTooLarge = 413;
    /// The most a head may hold, through its blank line.
    static constexpr std::size_t kMostHeadBytes = 16384;
    /// The deepest nesting taken: a SOAP action is four levels deep.
    static constexpr int kMostDepth = 32;

    /// mostBody: the largest body taken, in bytes after any chunked framing
    /// is taken off (0: any); mostDepth: the deepest XML nesting taken.
    UpnpRequestCheck(std::size_t mostBody, int mostDepth);

    /// The request's next bytes, in the order read: kGoOn, or the status it
    /// is refused with, which every later call returns too.
    int feed(const char* bytes, std::size_t size);
    /// Why it was refused, for the log; empty while it is not.
    const std::string& reason() const { return m_reason; }

    /// Whether libupnp, reading target as a request's, would take a host
    /// name from it and look that up on the worker that reads it.
    static bool targetNamesAHost(std::string_view target);

private:
    enum class Phase { kHead, kLength, kChunkSize, kChunkData, kChunkDataEnd, kTrailer, kDone };

    std::size_t takeHead(const char* bytes, std::size_t size);
    void startBody();
    std::size_t takeBody(const char* bytes, std::size_t size);
    bool takeLine(char c);
    void takeChunkSize();
    void refuse(int status, std::string why);

    std::size_t m_mostBody;
    int m_mostDepth;
    Phase m_phase{Phase::kHead};
    int m_refusal{kGoOn};
    std::string m_reason;
    std::string m_head;
    std::size_t m_lineStart{0};   ///< in m_head, of the line being read
    bool m_sawRequestLine{false};
    std::string m_method;
    std::string m_line;           ///< a chunk size or trailer line being read
    bool m_sawCr{false};          ///< the CR after a chunk's data
    uint64_t m_left{0};           ///< bytes left of the body or of the chunk
    uint64_t m_body{0};           ///< body bytes taken so far, decoded
    std::size_t m_trailer{0};     ///< bytes of the trailer so far
    UpnpXmlDepth m_depth;
};
