#include "kiv/launcher/KivStreamerInterface.h"
#include "kiv/launcher/KivBusCall.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <QObject>

namespace {

const wchar_t* const kStreamer = L"KivStreamer";

std::wstring startError() { return QObject::tr("Error while starting Kiv").toStdWString(); }

} // namespace

void KivStreamerInterface::detectWebcams(const std::wstring& login) const
{
    const KivBusCall call(m_satellite, L"[KivStreamerInterface::detectWebcams]", startError());
    call.checkSatellite();
    call.run([&] {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(input.v, 0, login);
        call.send(kStreamer, L"DetectWebcams", input.v, &result.v, VEK_REPLYLIMIT, &codes.v);
        VUtil::CheckSingleRetcode(codes.v, nullptr);
    });
}

void KivStreamerInterface::detectTuners() const
{
    const KivBusCall call(m_satellite, L"[KivStreamerInterface::detectTuners]", startError());
    call.checkSatellite();
    call.run([&] {
        HeldVariant input, result, codes;
        call.send(kStreamer, L"DetectTVTuners", input.v, &result.v, VEK_REPLYLIMIT, &codes.v);
        VUtil::CheckSingleRetcode(codes.v, nullptr);
    });
}
