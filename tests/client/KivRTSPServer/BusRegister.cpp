// A bus client for the download script: waits until "RTSPServer" is ready,
// registers name/path/type triples given as arguments, prints the answer's
// code and the server's listen port ("code N port P").

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
// It only sends requests to other satellites and offers no service of its own, so the list it has
// to declare stays empty.
class Client : public VekSatellite {
protected:
    void DeclareServices() override {}
};
} // namespace

int main(int argc, char** argv)
{
    // One argument for the program plus whole triples: argc 7 is two triples, argc 6 ends with the
    // usage text.
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: %s name path type [name path type ...]\n", argv[0]);
        return 2;
    }
    Client client;
    if (client.Connect(L"127.0.0.1", L"DownloadScript") != 0) {
        std::fprintf(stderr, "no bus directory\n");
        return 1;
    }
    bool ready = false;
    // At most 200 tries with 50 ms between them, about 10 seconds plus the time of the requests. A
    // try counts only when both the request and the service's own return code are 0.
    for (int i = 0; i < 200 && !ready; ++i) {
        HeldVariant in, out, codes;
        ready = client.Request(L"RTSPServer", L"IsReady", in.v, &out.v, VEK_NOFLAGS, &codes.v) == 0 &&
                VUtil::GetSingleRetcode(codes.v) == 0;
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        std::fprintf(stderr, "the server is not ready\n");
        return 1;
    }
    HeldVariant list, out, codes;
    // With argc 7 there are 2 entries, and entry 1 takes argv[4] to argv[6].
    const int entries = (argc - 1) / 3;
    VUtil::CreateVariantArray(list.v, entries);
    for (int i = 0; i < entries; ++i) {
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 3);
        for (int k = 0; k < 3; ++k)
            VUtil::PutElement_wstring(entry.v, k, kiv::platform::utf8ToWide(argv[1 + 3 * i + k]));
        VUtil::PutElement_VARIANT(list.v, i, entry.v);
    }
    if (client.Request(L"RTSPServer", L"RegisterDirectlFileStream", list.v, &out.v, VEK_NOFLAGS, &codes.v) != 0) {
        std::fprintf(stderr, "the registration failed\n");
        return 1;
    }
    HeldVariant answer, none, config, configCodes;
    VUtil::GetElement_VARIANT(out.v, 0, answer.v);
    int port = 0;
    // A failed GetConfiguration does not end the run; the port is then printed as 0.
    if (client.Request(L"RTSPServer", L"GetConfiguration", none.v, &config.v, VEK_NOFLAGS, &configCodes.v) == 0) {
        HeldVariant pairs;
        VUtil::GetElement_VARIANT(config.v, 0, pairs.v);
        VUtil::FindPair_int(pairs.v, L"ListenPort", port);
    }
    // The exit code is 0 whatever code the server answered, so the script has to read the printed
    // code.
    std::printf("code %d port %d\n", static_cast<int>(VUtil::GetElement_long(answer.v, 0)), port);
    client.Disconnect();
    return 0;
}
