#pragma once
// The media library's account list asked over the bus and read in one go:
// the request, its code, the reading (AccountInfoAnswer::visit) and the
// wiping of the passwords it carries before the answer is freed. Inline, so
// that the answer readers' library needs no link to the bus's own.

#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/platform/HeldVariant.h"

#include <functional>

/// Asks target's "ListAccountInfo" through satellite and gives each account
/// to each, as AccountInfoAnswer::visit does. False when the request fails
/// or answers a code other than 0; throws as visit does when the answer has
/// another form (the accounts before the fault have been given).
inline bool requestAccountInfo(VekSatellite& satellite, const wchar_t* target,
                               const std::function<bool(const AccountInfoAnswer::Account&)>& each)
{
    HeldVariant in, out, codes;
    if (satellite.Request(target, L"ListAccountInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0)
        return false;
    // The answer carries passwords: never logged nor dumped, and wiped
    // before it is freed.
    struct Wipe {
        VARIANT& answer;
        ~Wipe() { AccountInfoAnswer::wipe(answer); }
    } wipe{out.v};
    if (VUtil::GetSingleRetcode(codes.v) != 0)
        return false;
    AccountInfoAnswer::visit(out.v, each);
    return true;
}
