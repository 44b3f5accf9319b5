#include "kiv/store/SearchRequest.h"

#include <algorithm>
#include <limits>

namespace {

// The 64-bit difference held in 32 bits without wrapping.
int32_t clamped(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

SearchRequest::SearchRequest(MediaAutoReleaseConnection* connection, const std::wstring& login,
                             const std::wstring& query, const std::wstring& fields, const std::wstring& groupBy,
                             const std::wstring& sortBy, int32_t start, int32_t count, const std::wstring& auxText,
                             const std::wstring& sharedUserNames)
    : m_connection{connection}, m_auxText{auxText}, m_query{query}, m_fields{fields}, m_groupBy{groupBy},
      m_sortBy{sortBy}, m_count{count}, m_start{start}, m_sharedUserNames{sharedUserNames}, m_login{login}
{
}

void SearchRequest::advanceRange(int32_t delivered, int32_t skipped)
{
    if (m_count != 0 && delivered != 0) {
        // 0 would read as "no limit": a window used up exactly is -1.
        const int64_t left = int64_t{m_count} - delivered;
        m_count = left == 0 ? -1 : clamped(left);
    }
    if (m_start != 0 && skipped != 0) {
        const int64_t left = int64_t{m_start} - skipped;
        m_start = left < 0 ? 0 : clamped(left);
    }
}
