// The record of one medium built from its rows of the items query.

#include "kiv/search/CKivSearchAPI.h"

#include "SearchCacheVariants.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/vek/VekException.h"

#include <string>
#include <utility>
#include <vector>

using namespace kiv::searchcache;

namespace {

// Columns of the items query.
constexpr int kMediumIdColumn = 0;
constexpr int kKivIdColumn = 1;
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
        if (statement.ColumnUtf8(kShareDateColumn).empty()) return;
        present = true;
        for (int i = 0; i < kShareFieldCount; ++i) {
            const std::wstring value = statement.ColumnText(kFirstShareColumn + i);
            values[i].emplace(value, value);
        }
    }
};

bool isIdentifierName(const std::wstring& name) { return name == L"kivMediumId" || name == L"MediumID"; }

/// The columns of the row the statement stands on that decide where its value
/// goes. Read into the storage of an earlier row, so that a listing of
/// thousands of rows allocates nothing per row.
struct Row {
    int64_t medium{0};
    std::wstring name;
    std::wstring value;
    std::wstring nodeName;

    void read(const DBStatement& statement)
    {
        medium = statement.ColumnInt64(kMediumIdColumn);
        statement.ColumnTextInto(kNameColumn, name);
        statement.ColumnTextInto(kValueColumn, value);
        statement.ColumnTextInto(kNodeNameColumn, nodeName);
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
    // the statement reaches it, and compared from here. The row before stays
    // beside it (a property's value is decided on the row after), and the
    // two swap their storage, so that reading allocates nothing per row.
    Row rows[2];
    Row* row = &rows[0];
    Row* last = &rows[1];
    if (rowAvailable) row->read(statement);
    const auto step = [&]() {
        std::swap(row, last);
        rowAvailable = statement.Step();
        if (rowAvailable) row->read(statement);
    };
    const auto ofThisMedium = [&]() { return rowAvailable && row->medium == mediumId; };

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
    if (rowAvailable && idElement) put(*idElement, statement.ColumnText(kKivIdColumn));

    ShareFacts shares;
    while (rowAvailable) {
        shares.add(statement);
        if (isIdentifierName(row->name)) {
            step();
        } else {
            const int* nodeElement = row->nodeName.empty() ? nullptr : elementOf(row->name + L"." + row->nodeName);
            if (nodeElement) {
                put(*nodeElement, statement.ColumnText(kNodeValueColumn));
                step();
            } else {
                step();
                // last is the property's row now; every row taken below has
                // its name and node name.
                const int* element = elementOf(last->name);
                const auto sameProperty = [&]() {
                    return ofThisMedium() && row->name == last->name && row->nodeName == last->nodeName;
                };
                if (element && last->name != L"title" && sameProperty() && row->value != last->value) {
                    // Several values in a row: all of them, repeats included, in row order.
                    std::vector<std::wstring> texts{last->value};
                    while (sameProperty()) {
                        shares.add(statement);
                        texts.push_back(row->value);
                        step();
                    }
                    VARIANT* list = makeVariantArray(slot(*element), static_cast<ULONG>(texts.size()));
                    for (size_t i = 0; i < texts.size(); ++i) setText(list[i], texts[i]);
                } else if (element) {
                    put(*element, last->value);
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
