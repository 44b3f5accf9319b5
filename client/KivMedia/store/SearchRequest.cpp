#include "kiv/store/SearchRequest.h"

#include "kiv/store/PropertyKinds.h"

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

std::vector<SortRule> SearchRequest::getSortRules() const
{
    constexpr std::size_t kMaxRules = 10;
    std::vector<SortRule> rules;
    std::size_t pos = 0;
    while (rules.size() < kMaxRules) {
        const std::size_t begin = m_sortBy.find_first_not_of(L", ", pos);
        if (begin == std::wstring::npos) break;
        const std::size_t end = m_sortBy.find_first_of(L", ", begin);
        const std::wstring token = m_sortBy.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        pos = end == std::wstring::npos ? m_sortBy.size() : end;

        SortRule rule;
        const std::size_t random = token.find(L"random");
        if (random != std::wstring::npos) {
            // "album:random" sorts albums at random; a bare "random" shuffles by media type.
            rule.name = random == 0 ? std::wstring(L"mediaType") : token.substr(0, random - 1);
            rule.flags = 256;
        } else {
            const std::size_t desc = token.find(L":desc");
            const std::size_t colon = token.find(L':');
            int32_t direction = 1;
            if (desc != std::wstring::npos) {
                rule.name = token.substr(0, desc);
                direction = 2;
            } else {
                rule.name = colon == std::wstring::npos ? token : token.substr(0, colon);
            }
            const int32_t type = rule.name == L"virtualPath" ? 64 : isNumericProperty(rule.name) ? 32 : 16;
            rule.flags = direction | type;
        }
        // A token such as ":desc" names nothing; it would only give an empty sort column.
        if (rule.name.empty()) continue;
        rules.push_back(rule);
    }
    return rules;
}
