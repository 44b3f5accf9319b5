/*
 * Links the capture plug-in to the message bus in both directions. Incoming service calls go to
 * the handler stored in m_handler and are answered with 1 while none is set. Scan progress and
 * results are packed into variant arrays and sent out through sendRequest(). The constructor
 * connects to the bus and the destructor disconnects.
 */
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ListenAddress.h"

#include <ctime>
#include <unistd.h>

namespace {

/// Milliseconds since the machine started, as the satellite's name uses it.
unsigned long tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds from both parts: 12 seconds and 345678901 nanoseconds give 12345.
    return static_cast<unsigned long>(now.tv_sec) * 1000UL + static_cast<unsigned long>(now.tv_nsec / 1000000);
}

} // namespace

VekHelper::VekHelper()
{
    // The process id separates processes, and the tick count separates helpers made at different
    // times in one process; id 1234 at tick 5678 gives TunerCapture12345678.
    m_name = L"TunerCapture" + std::to_wstring(static_cast<long>(::getpid())) + std::to_wstring(tickCount());
    const LONG result = Connect(kiv::foundation::directoryHost().c_str(), m_name.c_str());
    if (result != 0)
        logFatal(L"VekHelper: connecting %ls failed %X", m_name.c_str(), static_cast<unsigned>(result));
}

VekHelper::~VekHelper()
{
    Disconnect();
}

void VekHelper::DeclareServices()
{
    AddService(L"StartTVScan", L"", new VekSatelliteDelegateMember<VekHelper>(this, &VekHelper::onStartTVScan));
    AddService(L"StopTVScan", L"", new VekSatelliteDelegateMember<VekHelper>(this, &VekHelper::onStopTVScan));
    AddService(L"SetTunerInputSource", L"",
               new VekSatelliteDelegateMember<VekHelper>(this, &VekHelper::onSetTunerInputSource));
}

int VekHelper::onStartTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    // The pointer is loaded once, so the check and the call use the same value even if m_handler
    // is cleared in between.
    VekScanHandler* handler = m_handler.load();
    return handler ? handler->StartTVScan(source, parameters, result) : 1;
}

int VekHelper::onStopTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    logInfo(L"VekStopTVScan");
    VekScanHandler* handler = m_handler.load();
    return handler ? handler->StopTVScan(source, parameters, result) : 1;
}

int VekHelper::onSetTunerInputSource(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    logInfo(L"VekSetTunerInputSource");
    VekScanHandler* handler = m_handler.load();
    return handler ? handler->SetTunerInputSource(source, parameters, result) : 1;
}

int VekHelper::sendRequest(const wchar_t* target, const wchar_t* service, const VARIANT& input, VARIANT* output,
                           int flags)
{
    HeldVariant codes;
    // Two results are checked: the code of the request itself and, if that is 0, the code in
    // element 0 of codes. One that can't be read becomes -1, so 0 means that both succeeded.
    int code = static_cast<int>(Request(target, service, input, output, static_cast<VEKFLAGS>(flags), &codes.v));
    if (code == 0) {
        try {
            code = VUtil::GetElement_int(codes.v, 0);
        } catch (const VekException& error) {
            logError(L"VEKRequest '%ls' exception in RetCode %ls", service, error.getMessage());
            code = -1;
        }
    }
    if (code != 0)
        logInfo(L"VEKRequest '%ls' response code: %X", service, static_cast<unsigned>(code));
    return code;
}

int VekHelper::TVScanCallback(int index, int total, const std::wstring& name, const std::wstring& path,
                              int signalQuality)
{
    HeldVariant input, output;
    VUtil::CreateVariantArray(input.v, 5);
    // The element positions are the message format, so moving one changes what receivers read.
    VUtil::PutElement_int(input.v, 0, index);
    VUtil::PutElement_int(input.v, 1, total);
    VUtil::PutElement_wstring(input.v, 2, name);
    VUtil::PutElement_wstring(input.v, 3, path);
    VUtil::PutElement_int(input.v, 4, signalQuality);
    const int result = sendRequest(L"all", L"TVScanCallback", input.v, &output.v, 0);
    if (result != 0)
        logError(L"TVScanCallback vek request: %x", static_cast<unsigned>(result));
    return result;
}

int VekHelper::TVScanResult(const std::wstring& deviceUrl, const std::vector<ScanChannelEntry>& channels,
                            const std::wstring& failure)
{
    HeldVariant input, output, list;
    // The third element exists only for a failure, so the array has two elements after a completed
    // scan and three when a reason is given.
    VUtil::CreateVariantArray(input.v, failure.empty() ? 2 : 3);
    if (!failure.empty())
        VUtil::PutElement_wstring(input.v, 2, failure);
    VUtil::PutElement_wstring(input.v, 0, deviceUrl);
    VUtil::CreateVariantArray(list.v, static_cast<LONG>(channels.size()));
    // Each channel becomes an array of four: name, path, signal quality and channel number. With
    // no channels the list is empty but still fills element 1.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 4);
        VUtil::PutElement_wstring(entry.v, 0, channels[i].name);
        VUtil::PutElement_wstring(entry.v, 1, channels[i].path);
        VUtil::PutElement_int(entry.v, 2, channels[i].signalQuality);
        VUtil::PutElement_wstring(entry.v, 3, channels[i].channelNumber);
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), entry.v);
    }
    VUtil::PutElement_VARIANT(input.v, 1, list.v);
    const int result = sendRequest(L"all", L"TVScanResult", input.v, &output.v, 0);
    if (result != 0)
        logError(L"%x", static_cast<unsigned>(result));
    return result;
}
