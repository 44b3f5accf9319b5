/*
 * Sends one satellite request and folds two results into one code: a failed Request gives its own
 * code, a successful one the code read from the returned VARIANT, or -1 if reading throws. out may
 * be null, and the answer then goes to a local.
 */
#include "kiv/kivstreamer/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

namespace VekHelper {

LONG sendRequest(VekSatellite& satellite, const wchar_t* destination, const wchar_t* service, const VARIANT& in,
                 VARIANT* out, VEKFLAGS flags)
{
    HeldVariant codes;
    HeldVariant ignored;
    LONG result = satellite.Request(destination, service, in, out ? out : &ignored.v, flags, &codes.v);
    if (result == 0) {
        try {
            result = VUtil::GetSingleRetcode(codes.v);
        } catch (const VekException& e) {
            logError(L"VEKRequest '%ls' exception in RetCode %ls", service, e.getMessage());
            return -1;
        }
    }
    if (result != 0) logInfo(L"VEKRequest '%ls' response code: %X", service, static_cast<unsigned>(result));
    return result;
}

} // namespace VekHelper
