// The cost of a relayed request: from packet 3 leaving the stand-in service
// to packet 4 arriving back over the TLS link (VekClient reads the packet,
// starts a request thread, makes the bus call and writes the answer),
// against the same bus call (a small BSTR echoed by "KivMediaV2") made
// directly by a satellite, in the same run. Prints the medians and the ratio.
// The stand-in sends packet 3 in one write, as the satellite's own buffered
// socket sends its request: written field by field, the stand-in's eleven
// TLS records and the link's wake-up for each were most of what was timed.
//
// The directory binds its fixed port, so the program runs itself in a
// private network namespace (lo only) unless it already is in one.

#include "LinkStandIn.h"
#include "TlsTestServer.h"
#include "VekDirectorySatellite.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vekclient/ServiceLink.h"

#include "NetnsReExec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRequests = 2000;

int echo(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VariantCopy(result, &parameters);
    return 0;
}

class MediaSatellite : public VekSatellite {
protected:
    void DeclareServices() override { AddService_function(L"SearchMedia", L"echo", &echo); }
};

PlainSatellite* g_caller = nullptr;
StandInPeer* g_peer = nullptr;
std::vector<double> g_direct, g_relayed;

double median(std::vector<double> s)
{
    if (s.empty())
        return 0;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
}

void DirectCall(benchmark::State& state)
{
    HeldVariant params;
    params.v.vt = VT_BSTR;
    params.v.bstrVal = SysAllocString(L"query");
    for (auto _ : state) {
        HeldVariant out, codes;
        const auto start = std::chrono::steady_clock::now();
        if (g_caller->Request(L"KivMediaV2", L"SearchMedia", params.v, &out.v, VEK_NOFLAGS, &codes.v) != 0)
            state.SkipWithError("bus call failed");
        g_direct.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
}

void RelayedCall(benchmark::State& state)
{
    HeldVariant params;
    params.v.vt = VT_BSTR;
    params.v.bstrVal = SysAllocString(L"query");
    int32_t id = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int32_t type = 0, gotId = 0, result = 0;
        HeldVariant answer;
        g_peer->hold();
        if (!g_peer->sendInt(3) || !g_peer->sendInt(++id) || !g_peer->sendBstr(L"KivMediaV2") ||
            !g_peer->sendBstr(L"SearchMedia") || !g_peer->sendInt(0) || !g_peer->sendVariant(params.v) ||
            !g_peer->sendHeld() || !g_peer->recvInt(type) || !g_peer->recvInt(gotId) || !g_peer->recvInt(result) ||
            !g_peer->recvVariant(answer.v) || type != 4 || gotId != id || result != 0) {
            state.SkipWithError("relayed request failed");
            break;
        }
        g_relayed.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    kiv::bench::reExecInNamespace(argc, argv);
    char root[] = "/tmp/kiv-bench-XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    ::setenv("KIV_ROOT", root, 1);
    ::setenv("HOME", root, 1);
    const TestCertificates& certificates = testCertificates();
    if (!certificates.made) {
        std::fprintf(stderr, "no test certificates: %s\n", certificates.error.c_str());
        return 1;
    }
    const std::filesystem::path install = std::filesystem::path(root) / "install";
    std::filesystem::create_directories(install / "bin");
    std::filesystem::copy_file(certificates.caFile, install / "bin" / "kivcacert.pem");
    auto registry = CRegistry::getInstance();
    registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(install.string()));
    if (CSSLSocket::initializeSSL() != 0)
        return 1;

    VekDirectorySatellite directory;
    if (directory.start() != 0)
        return 1;
    MediaSatellite media;
    PlainSatellite caller;
    PlainSatellite client;
    if (media.Connect(L"127.0.0.1", L"KivMediaV2") != 0 || caller.Connect(L"127.0.0.1", L"Caller") != 0 ||
        client.Connect(L"127.0.0.1", L"myKIVClient") != 0)
        return 1;
    g_caller = &caller;

    LinkStandIn standIn(certificates.goodCert, certificates.serverKey);
    registry->setString(kiv::vekclient::ServiceLink::kKey, L"server", L"localhost:" + std::to_wstring(standIn.port()));
    kiv::vekclient::LinkSettings settings;
    settings.noProxy = true;
    auto link = std::make_unique<kiv::vekclient::ServiceLink>(&client, settings);
    link->startUserLink(L"bench", L"password");
    auto peer = standIn.accept(15000);
    ReceivedAuthentication auth;
    if (!peer || !readAuthentication(*peer, auth) || !peer->sendInt(7) || !peer->sendInt(0))
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_peer = peer.get();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("DirectBusCall", DirectCall)->Iterations(kRequests)->UseRealTime();
    benchmark::RegisterBenchmark("RelayedRequest", RelayedCall)->Iterations(kRequests)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    const double direct = median(g_direct);
    const double relayed = median(g_relayed);
    std::printf("\n%14s %14s %8s\n", "direct median", "relayed median", "ratio");
    std::printf("%12.1fus %12.1fus %7.2fx\n", direct, relayed, direct > 0 ? relayed / direct : 0.0);

    link->stopUserLink(L"bench");
    link->setExiting();
    peer.reset();
    link.reset();
    client.Disconnect();
    caller.Disconnect();
    media.Disconnect();
    std::filesystem::remove_all(root);
    return 0;
}
