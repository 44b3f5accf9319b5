#include "kiv/contracts/AccountInfoAnswer.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/platform/Format.h"

#include <algorithm>
#include <utility>

namespace {

/// Deeper than any answer of the service: a hostile nesting stops here.
constexpr int kDeepest = 4;

/// The elements of value, an array of VARIANTs, where they lie (count 0 for
/// an empty one); false when value is no such array.
bool elementsOf(const VARIANT& value, const VARIANT*& elements, LONG& count)
{
    if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray)
        return false;
    count = VUtil::GetArrayLength(value);
    elements = count > 0 ? static_cast<const VARIANT*>(value.parray->pvData) : nullptr;
    return true;
}

/// The error of a malformed answer: the reader's own text when given, else
/// ownText.
[[noreturn]] void refuse(const wchar_t* given, const std::wstring& ownText)
{
    throw VekInvalidParameterException(given ? given : ownText.c_str());
}

/// A text of a row: a BSTR, or empty for VT_EMPTY. Anything else is refused
/// with the parameter functions' own text for it, which the client API
/// passes on.
std::wstring textOf(const VARIANT& value, const wchar_t* error)
{
    if (value.vt == VT_EMPTY)
        return std::wstring();
    if (value.vt != VT_BSTR)
        refuse(error, L"Element is not a string");
    return value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
}

void wipeAt(VARIANT& value, int depth)
{
    if (value.vt == VT_BSTR && value.bstrVal) {
        std::fill_n(value.bstrVal, SysStringLen(value.bstrVal), L'\0');
        return;
    }
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || !value.parray || depth > kDeepest)
        return;
    const VARTYPE element = value.vt & ~VT_ARRAY;
    if (element != VT_VARIANT && element != VT_BSTR)
        return;
    LONG count = 0;
    try {
        count = VUtil::GetArrayLength(value);
    } catch (const VekException&) {
        return;
    }
    void* data = nullptr;
    if (SafeArrayAccessData(value.parray, &data) != 0 || !data)
        return;
    for (LONG i = 0; i < count; ++i) {
        if (element == VT_VARIANT)
            wipeAt(static_cast<VARIANT*>(data)[i], depth + 1);
        else if (BSTR text = static_cast<BSTR*>(data)[i])
            std::fill_n(text, SysStringLen(text), L'\0');
    }
    SafeArrayUnaccessData(value.parray);
}

} // namespace

AccountInfoAnswer::Account::Account(std::wstring login, std::wstring password, std::wstring windowsLogin)
    : login(std::move(login)), password(std::move(password)), windowsLogin(std::move(windowsLogin))
{
}

AccountInfoAnswer::Account::~Account()
{
    // Written through volatile so that the stores are not dropped as dead.
    volatile wchar_t* chars = password.data();
    for (std::size_t i = 0; i < password.size(); ++i)
        chars[i] = L'\0';
}

void AccountInfoAnswer::visit(const VARIANT& result, const std::function<bool(const Account&)>& each,
                              const Errors& errors)
{
    const VARIANT* output = nullptr;
    LONG outputs = 0;
    if (!elementsOf(result, output, outputs))
        refuse(errors.list, L"ListAccountInfo: the answer is not an array");
    if (outputs < 1)
        refuse(errors.list, L"ListAccountInfo: the answer holds no account list");
    visitList(output[0], each, errors);
}

void AccountInfoAnswer::visitList(const VARIANT& list, const std::function<bool(const Account&)>& each,
                                  const Errors& errors)
{
    const VARIANT* rows = nullptr;
    LONG count = 0;
    if (!elementsOf(list, rows, count))
        refuse(errors.list, L"ListAccountInfo: the account list is not an array");
    for (LONG i = 0; i < count; ++i) {
        const VARIANT* row = nullptr;
        LONG width = 0;
        if (!elementsOf(rows[i], row, width) || width < 3)
            refuse(errors.account, kiv::platform::formatWide(L"ListAccountInfo: account %d is not an array of 3 elements",
                                                             static_cast<int>(i)));
        // The Windows login is lenient: no reader before the contract
        // refused a row for it.
        const std::wstring windowsLogin = row[1].vt == VT_BSTR && row[1].bstrVal
                                              ? std::wstring(row[1].bstrVal, SysStringLen(row[1].bstrVal))
                                              : std::wstring();
        if (!each(Account(textOf(row[0], errors.login), textOf(row[2], errors.password), windowsLogin)))
            return;
    }
}

std::vector<AccountInfoAnswer::Account> AccountInfoAnswer::read(const VARIANT& result)
{
    std::vector<Account> accounts;
    visit(result, [&](const Account& account) {
        accounts.push_back(account);
        return true;
    });
    return accounts;
}

void AccountInfoAnswer::wipe(VARIANT& value) { wipeAt(value, 0); }
