#pragma once
// The head of one HTTP/1 request and the byte range it asks for, read the
// same way by every server of the system that answers players. Each server
// keeps its own answers (status lines, headers, texts); only the reading is
// shared.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kiv {

/// The Range header's value "bytes=..." (unit without regard to case): the
/// first range of the set, which is the one every server here answers.
struct ByteRange {
    enum Form {
        kNone,      ///< no value, or a unit other than bytes
        kMalformed, ///< "bytes=" followed by something that is no range set
        kFirstLast, ///< "first-last" (last may lie before first: see resolve)
        kFrom,      ///< "first-", and a lone "first", which players send for it
        kSuffix,    ///< "-length": the last length bytes
    };
    Form form{kNone};
    /// kFirstLast and kFrom; a position that does not fit 63 bits is INT64_MAX.
    int64_t first{-1};
    /// kFirstLast only.
    int64_t last{-1};
    /// kSuffix only.
    int64_t suffix{-1};
    /// first did not fit 63 bits (last and suffix are clamped, which is
    /// what a position past the end means anyway).
    bool overflow{false};
    /// How many ranges the set holds (0 when none was read).
    int count{0};

    /// Reads a Range header's value; blanks around each range are allowed.
    static ByteRange parse(std::string_view value);

    /// The bytes of a resource of length bytes that the first range names.
    struct Span {
        bool satisfiable{false};
        int64_t first{0};
        int64_t last{-1};
    };
    /// The first range against length: a last position past the end is
    /// clamped to it; a first position at or past the end, a last before the
    /// first and an empty suffix name no byte; a suffix longer than the
    /// resource names all of it. kNone and kMalformed name no byte either.
    Span resolve(int64_t length) const;
};

/// One request head read from text: the request line and the header fields,
/// each a view into that text (which must outlive the head). A line may end
/// in CR LF or a bare LF. Fields are read up to the blank line.
class HttpRequestHead {
public:
    enum Status {
        kComplete,       ///< the head and its blank line were read
        kIncomplete,     ///< the text ends before the blank line
        kTooLong,        ///< no blank line within the limit
        kBadRequestLine, ///< the first line is not "METHOD target HTTP/d.d"
        kBadHeader,      ///< a field without a colon or a good name, or a folded line (skipped)
    };
    struct Field {
        std::string_view name;
        /// Without the blanks around it.
        std::string_view value;
    };
    /// What a head may hold before it counts as too long.
    static constexpr std::size_t kMostBytes = 65536;

    /// Reads the head at the start of text, looking at most at most bytes.
    static HttpRequestHead parse(std::string_view text, std::size_t most = kMostBytes);

    /// The first problem found; the fields read before and after a bad
    /// header line are kept, so that a lenient server may still use them.
    Status status() const { return m_status; }
    /// The request line parsed (the other members of it are empty otherwise).
    bool hasRequestLine() const { return !m_method.empty(); }
    std::string_view method() const { return m_method; }
    std::string_view target() const { return m_target; }
    int majorVersion() const { return m_major; }
    int minorVersion() const { return m_minor; }
    /// The request line's bytes without its line end.
    std::size_t requestLineLength() const { return m_requestLineLength; }
    /// The head's bytes through the blank line (kComplete only).
    std::size_t length() const { return m_length; }
    const std::vector<Field>& fields() const { return m_fields; }
    /// The value of the last field of that name (without regard to case):
    /// a repeated single-valued header is answered by its last copy.
    const Field* field(std::string_view name) const;

private:
    bool readRequestLine(std::string_view line);

    Status m_status{kIncomplete};
    std::string_view m_method;
    std::string_view m_target;
    int m_major{0};
    int m_minor{0};
    std::size_t m_requestLineLength{0};
    std::size_t m_length{0};
    std::vector<Field> m_fields;
};

} // namespace kiv
