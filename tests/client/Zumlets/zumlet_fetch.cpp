// zumlet_fetch OUTDIR ID URL [ID URL ...]: asks "getZumletContent" on the bus
// for each widget id and URL, prints each return code on a line of its own
// and writes each page it gets to OUTDIR/<n>.xml (n counting from 1).
// Exit status 2 when the bus cannot be joined.
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class Client : public VekSatellite {
protected:
    void DeclareServices() override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s OUTDIR ID URL [ID URL ...]\n", argv[0]);
        return 1;
    }
    Client client;
    if (client.Connect(L"127.0.0.1", L"ZumletFetch") != 0) return 2;
    for (int i = 2, n = 1; i + 1 < argc; i += 2, ++n) {
        HeldVariant in, out, codes;
        VUtil::CreateVariantArray(in.v, 3);
        VUtil::PutElement_wstring(in.v, 0, L"tester");
        VUtil::PutElement_wstring(in.v, 1, kiv::platform::utf8ToWide(argv[i]));
        VUtil::PutElement_wstring(in.v, 2, kiv::platform::utf8ToWide(argv[i + 1]));
        LONG code = client.Request(L"ANY", L"getZumletContent", in.v, &out.v, VEK_NOFLAGS, &codes.v);
        if (code == 0) code = VUtil::GetSingleRetcode(codes.v);
        std::printf("%d\n", static_cast<int>(code));
        if (code != 0) continue;
        HeldVariant ours;
        VUtil::GetElement_VARIANT(out.v, 0, ours.v);
        std::ofstream(std::string(argv[1]) + "/" + std::to_string(n) + ".xml", std::ios::binary)
            << kiv::platform::wideToUtf8(VUtil::GetElementWString(ours.v, 0));
    }
    client.Disconnect();
    return 0;
}
