// The record of one medium built from its rows of the items query.

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/service/MediaTextHelpers.h"
#include "kiv/store/DBStatement.h"
#include "kiv/vek/VUtil.h"

#include <vector>

namespace {

// Columns of the items query.
constexpr int kMediumIdColumn = 0;
constexpr int kNameColumn = 2;
constexpr int kValueColumn = 3;
constexpr int kNodeNameColumn = 4;
constexpr int kNodeValueColumn = 5;
constexpr int kFirstShareColumn = 6; // the share columns follow in the order of kShareFields
constexpr int kShareDateColumn = 8;

constexpr int kShareFieldCount = 5;
const wchar_t* const kShareFields[kShareFieldCount] = {L"shareAccessCounts", L"shareLastAccessTimes", L"shareDates",
                                                       L"sharePersonKeys", L"shareEmails"};

/// The distinct values of each share column over the medium's shared rows.
struct ShareFacts {
    bool present{false};
    std::map<std::wstring, std::wstring> values[kShareFieldCount];

    void add(const DBStatement& statement)
    {
        if (statement.ColumnText(kShareDateColumn).empty()) return;
        present = true;
        for (int i = 0; i < kShareFieldCount; ++i) {
            const std::wstring value = statement.ColumnText(kFirstShareColumn + i);
            values[i].emplace(value, value);
        }
    }
};

bool isIdentifierName(const std::wstring& name) { return name == L"kivMediumId" || name == L"MediumID"; }

} // namespace

int CKivSearchAPI::collectItemsInfo(int64_t mediumId, DBStatement& statement, VARIANT& result,
                                    const std::map<std::wstring, int>& fields, int fieldCount, bool& rowAvailable)
{
    // The element of a requested field, null for one not requested.
    const auto elementOf = [&fields](const std::wstring& field) -> const int* {
        const auto found = fields.find(field);
        return found == fields.end() ? nullptr : &found->second;
    };
    const auto ofThisMedium = [&]() { return rowAvailable && statement.ColumnInt64(kMediumIdColumn) == mediumId; };

    // Built aside, so that a failure leaves the caller's result as it was.
    HeldVariant record;
    VUtil::CreateArray(record.v, VT_VARIANT, fieldCount);
    const int* idElement = elementOf(L"kivMediumId");
    if (rowAvailable && idElement)
        VUtil::PutElement_wstring(record.v, *idElement, statement.ColumnTextByName(L"kivMediumId"));

    ShareFacts shares;
    while (rowAvailable) {
        shares.add(statement);
        const std::wstring name = statement.ColumnText(kNameColumn);
        if (isIdentifierName(name)) {
            rowAvailable = statement.Step();
        } else {
            const std::wstring value = statement.ColumnText(kValueColumn);
            const std::wstring nodeName = statement.ColumnText(kNodeNameColumn);
            const int* nodeElement = nodeName.empty() ? nullptr : elementOf(name + L"." + nodeName);
            if (nodeElement) {
                VUtil::PutElement_wstring(record.v, *nodeElement, statement.ColumnText(kNodeValueColumn));
                rowAvailable = statement.Step();
            } else {
                rowAvailable = statement.Step();
                const int* element = elementOf(name);
                const auto sameProperty = [&]() {
                    return ofThisMedium() && statement.ColumnText(kNameColumn) == name &&
                           statement.ColumnText(kNodeNameColumn) == nodeName;
                };
                if (element && name != L"title" && sameProperty() && statement.ColumnText(kValueColumn) != value) {
                    // Several values in a row: all of them, repeats included, in row order.
                    std::vector<std::wstring> values{value};
                    while (sameProperty()) {
                        shares.add(statement);
                        values.push_back(statement.ColumnText(kValueColumn));
                        rowAvailable = statement.Step();
                    }
                    HeldVariant list;
                    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(values.size()));
                    for (size_t i = 0; i < values.size(); ++i)
                        VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), values[i]);
                    VUtil::PutElement_VARIANT(record.v, *element, list.v);
                } else if (element) {
                    VUtil::PutElement_wstring(record.v, *element, value);
                }
            }
        }
        if (!ofThisMedium()) break;
    }

    if (shares.present) {
        for (int i = 0; i < kShareFieldCount; ++i) {
            if (const int* element = elementOf(kShareFields[i]))
                VUtil::PutElement_wstring(record.v, *element, joinMapValues(shares.values[i]));
        }
    }
    VariantClear(&result);
    result = record.v;
    VariantInit(&record.v);
    return 0;
}
