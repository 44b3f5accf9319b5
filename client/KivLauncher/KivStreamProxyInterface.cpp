#include "kiv/launcher/KivStreamProxyInterface.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivBusCall.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <QObject>

namespace {

/// The stream proxy's code for a direct stream that could not be made.
const int kDirectStreamFailed = 21;

} // namespace

void KivStreamProxyInterface::checkDirectStreaming() const
{
    const std::wstring failure = QObject::tr("Error while starting Kiv").toStdWString();
    const KivBusCall call(m_satellite, L"[KivStreamProxyInterface::checkDirectStreaming]", failure);
    // The check waits for the link to the stream server, which only remote
    // players' relayed streams use; players on the local network are served
    // directly. Without a relay set there is no link to wait for, and its
    // absence says nothing about streaming in the LAN.
    if (m_satellite && !RegistryInterface().isStreamRelaySet()) {
        logInfo(L"[KivStreamProxyInterface::checkDirectStreaming] no stream server set: players on the local network "
                L"are served directly, remote players have no relay");
        return;
    }
    HeldVariant answer, codes;
    call.sendStartCheck(L"KivStreamProxy", L"CheckStreaming", &answer.v, VEK_NOFLAGS, &codes.v);
    int code = 0;
    try {
        code = VUtil::GetElement_int(codes.v, 0);
    } catch (const VekException& error) {
        logWarn(L"[KivStreamProxyInterface::checkDirectStreaming] Unexpected error: %ls", error.getMessage());
        return;
    }
    if (code == kDirectStreamFailed)
        throw KivAPIDirectStreamFailedException(
            QObject::tr("You may not be able to stream in LAN or the stream quality will not be optimal")
                .toStdWString()
                .c_str());
    if (code != 0)
        logWarn(L"[KivStreamProxyInterface::checkDirectStreaming] ChecDirectStreaming returned %d", code);
}
