// A satellite of its own process for the bus checks of the launcher's
// services: connects to the directory on 127.0.0.1 under a name, sends one
// request to "KivLauncher" and prints what came back:
//   BusSender <name> <service> [i:<integer> | s:<text>]...
// prints "request <result>", "code <return code>" and "element <i> <value>"
// for every integer or text element of the answer. Exits 0 when the request
// was answered, 2 when it could not connect, 3 when the request failed.

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/platform/Text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

class SenderSatellite : public VekSatellite {
protected:
    void DeclareServices() override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: BusSender <name> <service> [i:<n>|s:<text>]...\n");
        return 1;
    }
    const std::wstring name = kiv::platform::utf8ToWide(argv[1]);
    const std::wstring service = kiv::platform::utf8ToWide(argv[2]);
    VARIANT in;
    VariantInit(&in);
    if (argc > 3) {
        VUtil::CreateVariantArray(in, argc - 3);
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("i:", 0) == 0)
                VUtil::PutElement_int(in, i - 3, std::stoi(arg.substr(2)));
            else
                VUtil::PutElement_wstring(in, i - 3, kiv::platform::utf8ToWide(arg.substr(2)));
        }
    }
    SenderSatellite satellite;
    const LONG connected = satellite.Connect(L"127.0.0.1", name.c_str());
    if (connected != 0) {
        std::printf("connect %d\n", static_cast<int>(connected));
        return 2;
    }
    VARIANT out;
    VARIANT codes;
    VariantInit(&out);
    VariantInit(&codes);
    const LONG request = satellite.Request(L"KivLauncher", service.c_str(), in, &out, VEK_NOFLAGS, &codes);
    std::printf("request %d\n", static_cast<int>(request));
    int rc = 3;
    if (request == 0) {
        rc = 0;
        std::printf("code %d\n", static_cast<int>(VUtil::GetSingleRetcode(codes)));
        // One result per destination; there is one destination.
        VARIANT answer;
        VariantInit(&answer);
        if (VUtil::GetArrayLengthEmpty(out) > 0)
            VUtil::GetElement_VARIANT(out, 0, answer);
        const LONG length = answer.vt == VT_EMPTY ? 0 : VUtil::GetArrayLength(answer);
        for (LONG i = 0; i < length; ++i) {
            try {
                std::printf("element %d %d\n", static_cast<int>(i), VUtil::GetElement_int(answer, i));
            } catch (const VekException&) {
                std::printf("element %d %s\n", static_cast<int>(i),
                            kiv::platform::wideToUtf8(VUtil::GetElementWString(answer, i)).c_str());
            }
        }
        VariantClear(&answer);
    }
    std::fflush(stdout);
    VariantClear(&out);
    VariantClear(&codes);
    VariantClear(&in);
    satellite.Disconnect();
    return rc;
}
