#include "kiv/contracts/ListAccountInfo.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

namespace kiv::contracts {

void encode(const ListAccountInfoRequest&, VARIANT& out) { VariantClear(&out); }

void decode(const VARIANT&, ListAccountInfoRequest&) {}

void encode(const ListAccountInfoAnswer& answer, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, static_cast<LONG>(answer.accounts.size()));
    for (std::size_t i = 0; i < answer.accounts.size(); ++i) {
        const AccountInfoAnswer::Account& each = answer.accounts[i];
        HeldVariant row;
        VUtil::CreateVariantArray(row.v, 3);
        VUtil::PutElement_wstring(row.v, 0, each.login);
        VUtil::PutElement_wstring(row.v, 1, each.windowsLogin);
        VUtil::PutElement_wstring(row.v, 2, each.password);
        VUtil::PutElement_VARIANT(wire.v, static_cast<LONG>(i), row.v);
        AccountInfoAnswer::wipe(row.v);
    }
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, ListAccountInfoAnswer& answer)
{
    answer.accounts.clear();
    AccountInfoAnswer::visitList(wire, [&](const AccountInfoAnswer::Account& account) {
        answer.accounts.push_back(account);
        return true;
    });
}

} // namespace kiv::contracts
