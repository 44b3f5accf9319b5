/*
 * Sends the RTSP server's requests over the bus, each to the one destination kSatellite. Each
 * method packs its arguments into a VARIANT array, calls the local send helper, tests the
 * transport result, then the service's own code in codes, and unpacks result last. A VekException
 * is caught inside the method, so callers see a bool or an error number. Nothing is kept between
 * calls.
 */
#include "kiv/streamerproxy/CKivRTSPServerInterface.h"

#include "kiv/streamerproxy/CVekCtl.h"
#include "kiv/streamerproxy/MediaTypes.h"

#include "BusValues.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cstdio>

namespace kiv::streamerproxy {

namespace {

// Two layers of failure come back: the returned LONG tells whether the request was carried, codes
// holds what the service answered. Callers must test both.
LONG send(const wchar_t* service, const VARIANT& input, VARIANT* result, VARIANT* codes)
{
    return CVekCtl::send(CKivRTSPServerInterface::kSatellite, service, input, result, VEK_NOFLAGS, codes);
}

} // namespace

bool CKivRTSPServerInterface::IsReady()
{
    try {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 0);
        if (send(L"IsReady", input.v, &result.v, &codes.v) != 0)
            return false;
        // The code is compared directly instead of going through CheckSingleRetcode, so a server
        // that is not ready yields false without a log entry.
        return VUtil::GetElement_long(codes.v, 0) == 0;
    } catch (const VekException&) {
        return false;
    }
}

int CKivRTSPServerInterface::GetSDPFileFromRTSPServer(const std::wstring& host, const std::wstring& url,
                                                      int streamNumber, VARIANT* out)
{
    try {
        wchar_t name[32];
        // Stream 7 becomes "7.3gp". The longest int takes 11 characters, so the name fits the
        // buffer with room to spare.
        std::swprintf(name, 32, L"%d.3gp", streamNumber);
        HeldVariant input, result, codes, answer, sdp;
        busvalues::textArray(input.v, {url, host, name});
        const LONG sent = send(L"GetSDPFileRTSPServer", input.v, &result.v, &codes.v);
        if (sent != 0) {
            logError(L"[CKivRTSPServerInterface::GetSDPFileFromRTSPServer] GetSDPFileRTSPServer returned error %x",
                     static_cast<unsigned>(sent));
            return sent;
        }
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        // The SDP lies two levels down: element 0 of result is the answer, and element 0 of that
        // is the SDP.
        busvalues::element(result.v, 0, answer.v);
        busvalues::element(answer.v, 0, sdp.v);
        HeldVariant wrapped;
        VUtil::CreateArray(wrapped.v, VT_VARIANT, 1);
        VUtil::PutElement_VARIANT(wrapped.v, 0, sdp.v);
        // out must be an initialised VARIANT, since its old content is released here. Every
        // failure path leaves it untouched.
        VariantClear(out);
        VariantCopy(out, &wrapped.v);
        return 0;
    } catch (const VekException& e) {
        logError(L"[CKivRTSPServerInterface::GetSDPFileFromRTSPServer] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

// port keeps the caller's value when ListenPort is missing or outside 1 to 65535, and the method
// still returns 0, so preset it with a default.
int CKivRTSPServerInterface::GetPortFromRTSPServer(uint16_t& port)
{
    HeldVariant input, result, codes;
    try {
        VUtil::CreateArray(input.v, VT_VARIANT, 0);
        const LONG sent = send(L"GetConfiguration", input.v, &result.v, &codes.v);
        if (sent != 0) {
            logError(L"[CKivRTSPServerInterface::GetPortFromRTSPServer] GetConfiguration returned error %x",
                     static_cast<unsigned>(sent));
            return sent;
        }
        VUtil::CheckSingleRetcode(codes.v, nullptr);
    } catch (const VekException& e) {
        logError(L"[CKivRTSPServerInterface::GetPortFromRTSPServer] Unexpected error requesting RTSP Configuration: "
                 L"%.1024ls",
                 e.getMessage());
        return E_FAIL;
    }
    try {
        HeldVariant pairs;
        busvalues::element(result.v, 0, pairs.v);
        int listenPort = 0;
        // The range is tested before narrowing: 66090 cast to 16 bits would pass for port 554.
        if (VUtil::FindPair_int(pairs.v, L"ListenPort", listenPort) && listenPort > 0 && listenPort <= 0xffff)
            port = static_cast<uint16_t>(listenPort);
        return 0;
    } catch (const VekException& e) {
        logError(L"[CKivRTSPServerInterface::GetPortFromRTSPServer] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

int CKivRTSPServerInterface::RegisterDirectFileStream(const std::vector<ProxyMediumInfo>& media)
{
    // These pointers refer into media, which must stay unchanged until the request is built.
    std::vector<const ProxyMediumInfo*> registered;
    for (const ProxyMediumInfo& medium : media)
        if (!medium.directFilePath().empty())
            registered.push_back(&medium);
    if (registered.empty())
        return 0;
    try {
        HeldVariant input, result, codes;
        // Sized by the filtered list, so three media of which one has no direct path give entries
        // 0 and 1 with no gap.
        VUtil::CreateArray(input.v, VT_VARIANT, static_cast<LONG>(registered.size()));
        for (std::size_t i = 0; i < registered.size(); ++i) {
            const ProxyMediumInfo& medium = *registered[i];
            HeldVariant entry;
            busvalues::textArray(entry.v, {medium.directFilePath(), medium.path(),
                                           mimeTypeForExtension(medium.extension(), medium.isAudio())});
            VUtil::PutElement_VARIANT(input.v, static_cast<LONG>(i), entry.v);
        }
        // The server's service carries this spelling.
        const LONG sent = send(L"RegisterDirectlFileStream", input.v, &result.v, &codes.v);
        if (sent != 0)
            return sent;
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        return 0;
    } catch (const VekException& e) {
        logError(L"[CKivRTSPServerInterface::RegisterDirectFileStream] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

} // namespace kiv::streamerproxy
