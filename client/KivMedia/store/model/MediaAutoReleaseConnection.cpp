#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/CKivMediaDBManager.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/sqlite/DBConnection.h"

#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// The sorted properties changed since the last commit that handed them on.
std::atomic<uint32_t> g_invalidationMask{0};

struct InvalidateFunction {
    const char* name;
    uint32_t bits;
};

// The search cache reads the mask with the same values; the four shared
// values drop the results of the two properties whose bits they carry.
constexpr InvalidateFunction kInvalidateFunctions[] = {
    {"invalidate_album", 0x1},           {"invalidate_artist", 0x2},        {"invalidate_bitrate", 0x4},
    {"invalidate_country", 0x6},         {"invalidate_creationDate", 0x8},  {"invalidate_duration", 0x10},
    {"invalidate_durationType", 0x20},   {"invalidate_genre", 0x40},        {"invalidate_importedDate", 0x60},
    {"invalidate_mediaType", 0x80},      {"invalidate_rating", 0x100},      {"invalidate_sizeType", 0x200},
    {"invalidate_title", 0x400},         {"invalidate_trackNumber", 0x600}, {"invalidate_virtualPath", 0x800},
    {"invalidate_volumeNumber", 0x1000}, {"invalidate_width", 0x2000},      {"invalidate_year", 0x4000},
    {"invalidate_yearDecade", 0x6000},   {"invalidate_all", 0xFFFFFFFFu}};

bool isBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

/// The leading decimal number as _wtoi reads it, saturated to 32 bits.
int64_t leadingNumber(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > static_cast<int64_t>(INT_MAX) + 1)
            break;
    }
    value = negative ? -value : value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

wchar_t lowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

/// The difference of the first differing characters, ASCII letters lowered;
/// the end of a segment counts as 0.
int compareSegment(const std::wstring& a, const std::wstring& b)
{
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = i < a.size() ? static_cast<int>(lowerAscii(a[i])) : 0;
        const int cb = i < b.size() ? static_cast<int>(lowerAscii(b[i])) : 0;
        if (ca != cb)
            return ca - cb;
    }
    return 0;
}

std::vector<std::wstring> segments(const std::wstring& path)
{
    std::vector<std::wstring> out;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t end = path.find(L'/', pos);
        const std::size_t stop = end == std::wstring::npos ? path.size() : end;
        if (stop > pos)
            out.push_back(path.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return out;
}

/// SQLite hands collation texts without a terminator: only the lengths count.
std::wstring collationText(const void* text, int length)
{
    return kiv::platform::utf8ToWide(static_cast<const char*>(text), length > 0 ? static_cast<std::size_t>(length) : 0);
}

int compareIntCollation(void*, int lengthA, const void* a, int lengthB, const void* b)
{
    return MediaAutoReleaseConnection::compareInt(collationText(a, lengthA), collationText(b, lengthB));
}

/// The '/'-separated non-empty segments of a UTF-8 text, one after the other.
class Utf8Segments {
public:
    Utf8Segments(const unsigned char* text, std::size_t length) : m_at(text), m_end(text + length) { advance(); }
    bool atEnd() const { return m_begin == m_end; }
    const unsigned char* begin() const { return m_begin; }
    std::size_t size() const { return static_cast<std::size_t>(m_stop - m_begin); }
    void advance()
    {
        while (m_at < m_end && *m_at == '/')
            ++m_at;
        m_begin = m_at;
        while (m_at < m_end && *m_at != '/')
            ++m_at;
        m_stop = m_at;
    }

private:
    const unsigned char* m_at;
    const unsigned char* m_end;
    const unsigned char* m_begin{nullptr};
    const unsigned char* m_stop{nullptr};
};

unsigned char lowerAsciiByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

/// compareSegment on UTF-8: well-formed UTF-8 orders its bytes as the code
/// points they encode, and only ASCII bytes are letters to fold.
int compareUtf8Segment(const Utf8Segments& a, const Utf8Segments& b)
{
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = i < a.size() ? lowerAsciiByte(a.begin()[i]) : 0;
        const int cb = i < b.size() ? lowerAsciiByte(b.begin()[i]) : 0;
        if (ca != cb)
            return ca - cb;
    }
    return 0;
}

int compareRecursiveCollation(void*, int lengthA, const void* a, int lengthB, const void* b)
{
    const std::size_t na = lengthA > 0 ? static_cast<std::size_t>(lengthA) : 0;
    const std::size_t nb = lengthB > 0 ? static_cast<std::size_t>(lengthB) : 0;
    const auto* ta = static_cast<const char*>(a);
    const auto* tb = static_cast<const char*>(b);
    // A sort compares every path many times: well-formed texts are compared
    // where they lie; an ill-formed one as the wide text it decodes to.
    if (kiv::platform::utf8ValidPrefix(ta, na) != na || kiv::platform::utf8ValidPrefix(tb, nb) != nb)
        return MediaAutoReleaseConnection::compareRecursive(collationText(a, lengthA), collationText(b, lengthB));
    Utf8Segments sa(reinterpret_cast<const unsigned char*>(ta), na);
    Utf8Segments sb(reinterpret_cast<const unsigned char*>(tb), nb);
    // The same walk as compareRecursive.
    for (; !sa.atEnd() && !sb.atEnd(); sa.advance(), sb.advance()) {
        const int r = compareUtf8Segment(sa, sb);
        if (r == 0)
            continue;
        sa.advance();
        sb.advance();
        if (sa.atEnd() == sb.atEnd())
            return r;
        return sa.atEnd() ? 1 : -1;
    }
    if (!sb.atEnd())
        return -1;
    if (!sa.atEnd())
        return 1;
    return 0;
}

void myAtoiFunction(sqlite3_context* context, int count, sqlite3_value** values)
{
    if (count < 1 || sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    if (sqlite3_value_type(values[0]) == SQLITE_INTEGER) {
        sqlite3_result_int64(context, sqlite3_value_int64(values[0]));
        return;
    }
    const unsigned char* text = sqlite3_value_text(values[0]);
    const int length = sqlite3_value_bytes(values[0]);
    const std::string narrow(text ? reinterpret_cast<const char*>(text) : "",
                             text ? static_cast<std::size_t>(length) : 0);
    sqlite3_result_int64(context, leadingNumber(kiv::platform::utf8ToWide(narrow)));
}

void invalidateFunction(sqlite3_context* context, int, sqlite3_value**)
{
    const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sqlite3_user_data(context)));
    g_invalidationMask.fetch_or(bits);
    sqlite3_result_null(context);
}

/// After a successful COMMIT: the changed sorted properties go to the search cache.
void commitHook(CKivMediaApp* app)
{
    if (!app)
        return;
    const uint32_t mask = g_invalidationMask.exchange(0);
    if (mask != 0)
        kivMediaInvalidateSearchCache(mask);
}

void equip(DBConnection* connection, CKivMediaApp* app)
{
    connection->setCommitCallback([app](int) { commitHook(app); }, 0);
    sqlite3* db = connection->getHandle();
    if (!db || !connection->claimHandleSetUp())
        return;
    // Once per handle: a registration that replaces an earlier one expires
    // every statement the connection keeps prepared.
    sqlite3_create_collation_v2(db, "compareInt", SQLITE_UTF8, nullptr, compareIntCollation, nullptr);
    sqlite3_create_collation_v2(db, "compareRecursive", SQLITE_UTF8, nullptr, compareRecursiveCollation, nullptr);
    sqlite3_create_function_v2(db, "myAtoi", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, myAtoiFunction, nullptr,
                               nullptr, nullptr);
    for (const InvalidateFunction& f : kInvalidateFunctions)
        sqlite3_create_function_v2(db, f.name, -1, SQLITE_UTF8, reinterpret_cast<void*>(static_cast<uintptr_t>(f.bits)),
                                   invalidateFunction, nullptr, nullptr, nullptr);
}

} // namespace

MediaAutoReleaseConnection::MediaAutoReleaseConnection(DBConnection* connection)
    : MediaAutoReleaseConnection(getKivMediaDBManager(), connection)
{
}

MediaAutoReleaseConnection::MediaAutoReleaseConnection(std::shared_ptr<CKivMediaDBManager> manager,
                                                       DBConnection* connection)
    : AutoReleaseConnection(connection), m_manager(std::move(manager))
{
    if (m_manager)
        m_app = m_manager->getApp();
    if (connection)
        equip(connection, m_app);
}

MediaAutoReleaseConnection::~MediaAutoReleaseConnection()
{
    // The connection goes back first: when this holder kept the last share
    // of a replaced manager, its pools close without waiting for it.
    if (connection) {
        connection->ReleaseToPool();
        connection = nullptr;
    }
}

int MediaAutoReleaseConnection::compareInt(const std::wstring& a, const std::wstring& b)
{
    const int64_t x = leadingNumber(a);
    const int64_t y = leadingNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int MediaAutoReleaseConnection::compareRecursive(const std::wstring& a, const std::wstring& b)
{
    const std::vector<std::wstring> sa = segments(a);
    const std::vector<std::wstring> sb = segments(b);
    std::size_t i = 0;
    for (; i < sa.size() && i < sb.size(); ++i) {
        const int r = compareSegment(sa[i], sb[i]);
        if (r == 0)
            continue;
        const bool aGoesOn = i + 1 < sa.size();
        const bool bGoesOn = i + 1 < sb.size();
        if (aGoesOn == bGoesOn)
            return r;
        // At the level where they differ, the deeper path comes first.
        return aGoesOn ? -1 : 1;
    }
    // All segments so far equal: an ancestor comes first.
    if (i < sb.size())
        return -static_cast<int>(sb[i].size());
    if (i < sa.size())
        return static_cast<int>(sa[i].size());
    return 0;
}

uint32_t MediaAutoReleaseConnection::invalidationBits(const std::wstring& property)
{
    const std::string name = "invalidate_" + kiv::platform::wideToUtf8(property);
    for (const InvalidateFunction& f : kInvalidateFunctions)
        if (name == f.name)
            return f.bits;
    return 0;
}

std::unique_ptr<MediaAutoReleaseConnection> MediaAutoReleaseConnection::forLogin(const std::wstring& login)
{
    std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager) return nullptr;
    DBConnection* connection = manager->getConnection(login);
    auto holder = std::make_unique<MediaAutoReleaseConnection>(std::move(manager), connection);
    if (!holder->connection) return nullptr;
    return holder;
}
