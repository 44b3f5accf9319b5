#pragma once
// The media library's "ListAccountInfo" service (satellite KivMediaV2). The
// request carries nothing. The answer, the handler's result (element 0 of
// the caller's out-parameters), is one row per account: [login, Windows
// login, password]. It carries passwords: it is never logged nor dumped, and
// its holder wipes it (AccountInfoAnswer::wipe) before it is freed; callers
// that read it as it lies use AccountInfoAnswer::visit.

#include "kiv/contracts/AccountInfoAnswer.h"

#include "kiv/platform/OleAuto.h"

#include <vector>

namespace kiv::contracts {

struct ListAccountInfoRequest {};

struct ListAccountInfoAnswer {
    /// The library's accounts, in its order.
    std::vector<AccountInfoAnswer::Account> accounts;
};

/// The request into out: nothing (VT_EMPTY).
void encode(const ListAccountInfoRequest& request, VARIANT& out);
/// The request of wire: nothing is read.
void decode(const VARIANT& wire, ListAccountInfoRequest& request);

/// The answer into out (cleared first).
void encode(const ListAccountInfoAnswer& answer, VARIANT& out);
/// The answer of wire (the account list); throws as AccountInfoAnswer::visitList.
void decode(const VARIANT& wire, ListAccountInfoAnswer& answer);

} // namespace kiv::contracts
