#include "kiv/vekclient/CVekServerRequest.h"

#include "kiv/vekclient/LinkPackets.h"
#include "kiv/vekclient/ServiceLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

namespace kiv::vekclient {

CVekServerRequest::CVekServerRequest(ServiceLink& link, const std::wstring& login_, CMySocket* socket_, int32_t id,
                                     const std::wstring& destination_, const std::wstring& service_, int32_t flags_,
                                     VARIANT& in, uint32_t arrival)
    : IServerRequest(link, login_, socket_, id, arrival), destination(destination_), service(service_), flags(flags_)
{
    inParameters = in;
    VariantInit(&in);
    VariantInit(&answer);
}

CVekServerRequest::~CVekServerRequest()
{
    VariantClear(&inParameters);
    VariantClear(&answer);
}

int CVekServerRequest::run()
{
    result = perform();
    runTime = static_cast<int>(kiv::platform::GetTickCount() - (arrivalTick + static_cast<uint32_t>(queueDelay)));
    if (!sendAnswer())
        logWarn(L"%ls - Sending Answer to server failed", login.c_str());
    return result;
}

int CVekServerRequest::perform()
{
    VekSatellite* satellite = m_link.satellite();
    if (!satellite)
        return 3;
    HeldVariant out;
    HeldVariant codes;
    const LONG called = satellite->Request(destination.c_str(), service.c_str(), inParameters, &out.v,
                                           static_cast<VEKFLAGS>(flags), &codes.v);
    VariantClear(&answer);
    VUtil::CreateArray(answer, VT_VARIANT, 2);
    if (called == 0) {
        int code = 0;
        try {
            code = VUtil::GetSingleRetcode(codes.v);
        } catch (const VekException&) {
            code = 0;
        }
        if (code != 0)
            logWarn(L"%ls - Vek request %d return code %d (0x%x).", login.c_str(), requestId, code, code);
        VUtil::PutElement_VARIANT(answer, 0, codes.v);
        VUtil::PutElement_VARIANT(answer, 1, out.v);
    } else {
        // The remote client learns why the call failed: the bus's code in element 0.
        HeldVariant failure;
        failure.v.vt = VT_I4;
        failure.v.lVal = called;
        VUtil::PutElement_VARIANT(answer, 0, failure.v);
    }
    return 0;
}

bool CVekServerRequest::sendAnswer()
{
    PScopedLock guard(lock);
    if (!socket)
        return false;
    PScopedLock writeGuard(socket->writeLock);
    // Without satellite the answer is the empty VARIANT.
    return writeAnswer(*socket, requestId, result, &answer) && socket->flush() >= 0;
}

} // namespace kiv::vekclient
