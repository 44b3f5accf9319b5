#pragma once
// The body of a multipart camera answer cut into its parts, chunk by chunk
// as the network delivers it. A part is handed on once its header, its
// Content-Length bytes of body and the next boundary have all arrived; the
// bytes between a body and the next boundary are skipped. What has not been
// consumed is carried to the next chunk, up to a bound: a camera whose
// parts never complete (no Content-Length, a length that never matches)
// must not grow the process without limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv::mjpegsource {

class MultipartParser {
public:
    /// The most bytes carried, and the largest Content-Length accepted.
    static constexpr size_t kMaxCarry = 10485760;
    /// Receives one part's body; false when it was not taken (the queue was
    /// aborted): parsing goes on regardless.
    using PartSink = std::function<bool(const uint8_t* body, size_t size)>;

    explicit MultipartParser(PartSink sink, size_t maxCarry = kMaxCarry);

    /// The delimiter searched for: boundary with "--" put before it unless
    /// it already begins so. Bytes fed before it was known are parsed now:
    /// the body may begin to arrive before its headers have been read.
    void setBoundary(const std::string& boundary);
    /// Forgets the boundary and every carried byte (a new stream).
    void clearBoundary();
    const std::string& boundary() const { return m_boundary; }
    /// Consumes one chunk of body bytes; without a boundary yet they are
    /// kept (at most the carry limit, the newest) for setBoundary.
    void feed(const uint8_t* data, size_t size);
    /// Forgets every carried byte.
    void reset();
    size_t carried() const { return m_carry.size(); }
    /// How often the carry overflowed and was dropped.
    unsigned overflows() const { return m_overflows; }

    /// The boundary parameter of a content type: after "boundary=", without
    /// surrounding quotes, up to ';' or white space; empty when absent.
    static std::string boundaryOf(const std::string& contentType);
    /// The Content-Length of a header block (up to its blank line): the
    /// digits after the colon and optional white space; -1 when there is
    /// none, it is not a number, or it lies above maxLength.
    static int64_t contentLength(const char* header, size_t size, size_t maxLength = kMaxCarry);

private:
    /// The part at offset: the offset of the next boundary, or npos when the
    /// part is not complete yet.
    size_t takePart(size_t offset);
    size_t find(const char* what, size_t length, size_t from) const;

    PartSink m_sink;
    const size_t m_maxCarry;
    std::string m_boundary;
    std::vector<uint8_t> m_carry;
    /// Carried bytes before this offset hold no boundary.
    size_t m_searchedTo{0};
    unsigned m_overflows{0};
};

} // namespace kiv::mjpegsource
