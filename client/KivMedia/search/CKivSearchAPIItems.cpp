// The record of one medium built from its rows of the items query.

#include "kiv/search/CKivSearchAPI.h"

#include "SearchCacheVariants.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/service/MediaTextHelpers.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/vek/VekException.h"

#include <vector>

using namespace kiv::searchcache;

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

/// The columns of the row the statement stands on that decide where its value goes.
struct Row {
    int64_t medium{0};
    std::wstring name;
    std::wstring value;
    std::wstring nodeName;

    void read(const DBStatement& statement, bool available)
    {
        if (!available) return;
        medium = statement.ColumnInt64(kMediumIdColumn);
        name = statement.ColumnText(kNameColumn);
        value = statement.ColumnText(kValueColumn);
        nodeName = statement.ColumnText(kNodeNameColumn);
    }
};

} // namespace

int CKivSearchAPI::collectItemsInfo(int64_t mediumId, DBStatement& statement, VARIANT& result,
                                    const std::map<std::wstring, int>& fields, int fieldCount, bool& rowAvailable)
{
    // The element of a requested field, null for one not requested.
    const auto elementOf = [&fields](const std::wstring& field) -> const int* {
        const auto found = fields.find(field);
        return found == fields.end() ? nullptr : &found->second;
    };
    // A listing is thousands of rows: each row's texts are read once, when
    // the statement reaches it, and compared from here.
    Row row;
    row.read(statement, rowAvailable);
    const auto step = [&]() {
        rowAvailable = statement.Step();
        row.read(statement, rowAvailable);
    };
    const auto ofThisMedium = [&]() { return rowAvailable && row.medium == mediumId; };

    // Built aside, so that a failure leaves the caller's result as it was;
    // its values are written into its elements, not copied in.
    if (fieldCount < 0) throw VekInvalidParameterException(L"collectItemsInfo: negative field count");
    HeldVariant record;
    ULONG made = 0;
    VARIANT* values = makeVariantArray(record.v, static_cast<ULONG>(fieldCount));
    variantElements(record.v, made);
    const auto slot = [&](int element) -> VARIANT& {
        if (element < 0 || static_cast<ULONG>(element) >= made)
            throw VekInvalidParameterException(L"collectItemsInfo: a field outside the record");
        VariantClear(&values[element]);
        return values[element];
    };
    const auto put = [&](int element, const std::wstring& text) { setText(slot(element), text); };
    const int* idElement = elementOf(L"kivMediumId");
    if (rowAvailable && idElement) put(*idElement, statement.ColumnTextByName(L"kivMediumId"));

    ShareFacts shares;
    while (rowAvailable) {
        shares.add(statement);
        if (isIdentifierName(row.name)) {
            step();
        } else {
            const std::wstring name = row.name;
            const std::wstring value = row.value;
            const std::wstring nodeName = row.nodeName;
            const int* nodeElement = nodeName.empty() ? nullptr : elementOf(name + L"." + nodeName);
            if (nodeElement) {
                put(*nodeElement, statement.ColumnText(kNodeValueColumn));
                step();
            } else {
                step();
                const int* element = elementOf(name);
                const auto sameProperty = [&]() { return ofThisMedium() && row.name == name && row.nodeName == nodeName; };
                if (element && name != L"title" && sameProperty() && row.value != value) {
                    // Several values in a row: all of them, repeats included, in row order.
                    std::vector<std::wstring> texts{value};
                    while (sameProperty()) {
                        shares.add(statement);
                        texts.push_back(row.value);
                        step();
                    }
                    VARIANT* list = makeVariantArray(slot(*element), static_cast<ULONG>(texts.size()));
                    for (size_t i = 0; i < texts.size(); ++i) setText(list[i], texts[i]);
                } else if (element) {
                    put(*element, value);
                }
            }
        }
        if (!ofThisMedium()) break;
    }

    if (shares.present) {
        for (int i = 0; i < kShareFieldCount; ++i) {
            if (const int* element = elementOf(kShareFields[i])) put(*element, joinMapValues(shares.values[i]));
        }
    }
    VariantClear(&result);
    result = record.v;
    VariantInit(&record.v);
    return 0;
}
