#include "kiv/launcher/KivBusCall.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <utility>

KivBusCall::KivBusCall(VekSatellite* satellite, std::wstring where, std::wstring failureMessage)
    : m_satellite(satellite), m_where(std::move(where)), m_failureMessage(std::move(failureMessage))
{
}

void KivBusCall::checkSatellite() const
{
    if (m_satellite)
        return;
    logError(L"%ls vek pointer is NULL", m_where.c_str());
    throw KivAPIException(-1, m_failureMessage.c_str());
}

void KivBusCall::emptyArgument(const wchar_t* what) const
{
    logError(L"%ls %ls", m_where.c_str(), what);
    throw KivAPIInvalidParameterException();
}

void KivBusCall::send(const wchar_t* destination, const wchar_t* service, const VARIANT& input, VARIANT* result, VEKFLAGS flags,
                      VARIANT* returnCodes) const
{
    checkSatellite();
    const LONG sent = m_satellite->Request(destination, service, input, result, flags, returnCodes);
    if (sent == 0)
        return;
    logError(L"%ls Vek error trying to execute\t\t\t\t\t\t\t %ls request: %d", m_where.c_str(), service, static_cast<int>(sent));
    throw KivAPIException(-1, m_failureMessage.c_str());
}

KivAPIException KivBusCall::convert(const VekException& error) const
{
    logWarn(L"%ls Unexpected error: %ls", m_where.c_str(), error.getMessage());
    return KivAPIException(-1, error.getMessage());
}

void KivBusCall::firstAnswer(const VARIANT& result, VARIANT& answer)
{
    VUtil::GetElement_VARIANT(result, 0, answer);
}

void KivBusCall::sendStartCheck(const wchar_t* destination, const wchar_t* service, VARIANT* result, VEKFLAGS flags,
                                VARIANT* returnCodes) const
{
    const HeldVariant input;
    try {
        send(destination, service, input.v, result, flags, returnCodes);
    } catch (const KivAPIException&) {
        throw KivAPIReInstallException(m_failureMessage.c_str());
    }
}
