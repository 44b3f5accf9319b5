// The request's cache key: it needs the login of the connection's database,
// which only the model's manager knows.

#include "kiv/store/SearchRequest.h"

#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CStdStr.h"

std::wstring SearchRequest::getCacheKey()
{
    if (m_login.empty() && m_connection) {
        if (const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager())
            m_login = manager->getUser(*m_connection);
    }
    if (!m_cacheKey.empty()) return m_cacheKey;
    CStdStr<wchar_t> key;
    key.Format(L"%ls/%ls/%ls/%ls/%ls/%ls/%d/%d", m_login.c_str(), m_auxText.c_str(), m_query.c_str(), m_fields.c_str(),
               m_groupBy.c_str(), m_sortBy.c_str(), static_cast<int>(m_count), static_cast<int>(m_start));
    m_cacheKey = key;
    return m_cacheKey;
}
