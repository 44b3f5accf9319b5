#include "kiv/launcher/VekClientInterface.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivBusCall.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <QObject>

void VekClientInterface::checkPerformances() const
{
    const std::wstring failure = QObject::tr("Error while starting Kiv").toStdWString();
    const KivBusCall call(m_satellite, L"[VekClientInterface::checkPerformances]", failure);
    HeldVariant answer, codes;
    call.sendStartCheck(L"Any", L"GetPerformanceIndex", &answer.v, VEK_NOFLAGS, &codes.v);
    // The bus delivers a request to "Any" that no satellite offers as an
    // empty result: without the service link the check cannot be made.
    if (!(answer.v.vt & VT_ARRAY) || VUtil::GetArrayLengthEmpty(answer.v) == 0) {
        logError(L"[VekClientInterface::checkPerformances] Vek error trying to execute\t\t\t\t\t\t\t GetPerformanceIndex "
                 L"request: %d",
                 0);
        throw KivAPIReInstallException(failure.c_str());
    }
    double index = 0;
    try {
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        HeldVariant first;
        KivBusCall::firstAnswer(answer.v, first.v);
        index = VUtil::GetElement_double(first.v, 0);
    } catch (const VekException& error) {
        // A malformed answer gives no verdict: the set-up goes on without a warning.
        logWarn(L"[VekClientInterface::checkPerformances] Unexpected error: %ls", error.getMessage());
        return;
    }
    // Written as "below" so that a NaN, which compares false, gives no warning.
    if (index < kVeryBadIndex)
        throw KivAPIVeryBadPerformancesException(
            QObject::tr("Your computer performances might prevent your from streaming video").toStdWString().c_str());
    if (index < kBadIndex)
        throw KivAPIBadPerformancesException(
            QObject::tr("Your computer performances might affect video streaming quality").toStdWString().c_str());
}
