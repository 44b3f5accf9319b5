#include "kiv/launcher/KivDMSInterface.h"
#include "kiv/launcher/KivBusCall.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

namespace {

const wchar_t* const kDMS = L"KivDMS";

} // namespace

bool KivDMSInterface::isUPnPEnabled() const
{
    const KivBusCall call(m_satellite, L"[KivDMSInterface::isUPnPEnabled]");
    call.checkSatellite();
    return call.run([&] {
        HeldVariant input, result, codes, reply;
        call.send(kDMS, L"GetUPnPAVMediaServer", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        VUtil::GetElement_VARIANT(result.v, 0, reply.v);
        return VUtil::GetElement_bool(reply.v, 0);
    });
}

void KivDMSInterface::enableUPnP(bool enable) const
{
    const KivBusCall call(m_satellite, L"[KivDMSInterface::enableUPnP]");
    call.checkSatellite();
    call.run([&] {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_bool(input.v, 0, enable);
        call.send(kDMS, L"SetUPnPAVMediaServer", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        VUtil::CheckSingleRetcode(codes.v, nullptr);
    });
}
