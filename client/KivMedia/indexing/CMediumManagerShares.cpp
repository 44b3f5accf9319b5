// The property map of one medium built from its rows of a medium query.

#include "kiv/indexing/CMediumManager.h"

#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/DBStatement.h"

namespace {

constexpr int kShareFieldCount = 5;
// Each share key and the column whose distinct values it joins.
const struct {
    const wchar_t* key;
    const wchar_t* column;
} kShareFields[kShareFieldCount] = {{L"shareAccessCounts", L"shareAccessCount"},
                                    {L"shareLastAccessTimes", L"shareLastAccessTime"},
                                    {L"shareDates", L"shareDate"},
                                    {L"sharePersonKeys", L"shareUserKey"},
                                    {L"shareEmails", L"shareUserEmail"}};

} // namespace

void CMediumManager::addShareProperties(int64_t mediumId, DBStatement& statement, VectorInfo_s& map,
                                        bool& rowAvailable)
{
    bool shared = false;
    std::map<std::wstring, std::wstring> shareValues[kShareFieldCount];
    while (rowAvailable) {
        const std::wstring name = statement.ColumnTextByName(L"name");
        if (name != L"kivMediumId" && name != L"MediumID") map.emplace(name, statement.ColumnTextByName(L"value"));
        const std::wstring nodeName = statement.ColumnTextByName(L"nodeName");
        if (!nodeName.empty()) map.emplace(name + L"." + nodeName, statement.ColumnTextByName(L"nodeValue"));
        if (!statement.ColumnTextByName(L"shareDate").empty()) {
            shared = true;
            for (int i = 0; i < kShareFieldCount; ++i) {
                const std::wstring value = statement.ColumnTextByName(kShareFields[i].column);
                shareValues[i].emplace(value, value);
            }
        }
        rowAvailable = statement.Step();
        if (!rowAvailable || statement.ColumnInt64(0) != mediumId) break;
    }
    if (shared)
        for (int i = 0; i < kShareFieldCount; ++i) map.emplace(kShareFields[i].key, joinMapValues(shareValues[i]));
}
