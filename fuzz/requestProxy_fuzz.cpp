// libFuzzer target: the request proxy's handlers on a random VARIANT tree
// (the first byte picks the service), with the satellite off the bus, over a
// temporary root holding a log file. Whatever the tree, a request ends with a
// return code or the parameter functions' exception (which the bus turns
// into one); nothing outside the served folders is read or removed, and the
// crash hook stays closed (its setting is never written).
#include "FormattingFuzzLog.h"
#include "VariantFuzzReader.h"

#include "kiv/requestproxy/KivRequestProxySatellite.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Proxy {
    std::shared_ptr<FormattingLog> log = std::make_shared<FormattingLog>();
    std::unique_ptr<KivRequestProxySatellite> satellite;

    Proxy()
    {
        char root[] = "/tmp/kiv-requestproxy-fuzz-XXXXXX";
        if (!mkdtemp(root))
            std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        // Zips of empty lists land in this root, not in the user's folders.
        setenv("TMPDIR", root, 1);
        unsetenv("XDG_RUNTIME_DIR");
        setModuleLogger(log);
        const std::string logs = kiv::platform::wideToFileName(CFileTools::getLogFolder());
        ::mkdir(logs.c_str(), 0700);
        std::ofstream(logs + "/a.log") << "one line\n\xff\xfe two\n";
        satellite = std::make_unique<KivRequestProxySatellite>();
        m_root = root;
    }
    ~Proxy()
    {
        satellite.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

private:
    std::string m_root;
};

using Kind = VariantFuzzReader::Kind;
/// The input's VARIANT tree: wide numbers, paths and service words.
const VariantFuzzReader::Layout kTree{
    {Kind::Empty, Kind::Int32Of64, Kind::Text, Kind::Int64, Kind::UInt64, Kind::Array, Kind::Array, Kind::WordArray,
     Kind::UInt32Of64},
    {L"ann", L"", L"a.log", L"..", L"/", L"/etc/passwd", L"F*|etc|passwd", L"F*", L"Fx", L"F*%zz", L"F*|tmp|..|etc",
     L"12", L"AllTzMediaProxy", L"GetFile", L"MultiRequest", L"KivMediaV2", L"ALL", L"any", L"/tmp/kiv-0/zips/zipX"},
    /* arrayLength */ 11, /* maxDepth */ 4};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Proxy proxy;
    if (size == 0)
        return 0;
    VariantFuzzReader reader(kTree, data + 1, size - 1);
    HeldVariant in, out;
    reader.read(in.v, 0);
    KivRequestProxySatellite& s = *proxy.satellite;
    try {
        switch (data[0] % 9) {
        case 0: s.GetFile(L"Fuzzer", in.v, &out.v); break;
        case 1: s.QueryFileSize(L"Fuzzer", in.v, &out.v); break;
        case 2: s.TailLog(L"Fuzzer", in.v, &out.v); break;
        case 3: s.MultiRequest(L"Fuzzer", in.v, &out.v); break;
        case 4: s.CreateZip(L"Fuzzer", in.v, &out.v); break;
        case 5: s.DeleteTempFile(L"Fuzzer", in.v, &out.v); break;
        case 6: s.GetKivConfig(L"Fuzzer", in.v, &out.v); break;
        case 7: s.GetVersion(L"Fuzzer", in.v, &out.v); break;
        default:
            if (s.GenerateCrash(L"Fuzzer", in.v, &out.v) != 403)
                __builtin_trap();
            break;
        }
    } catch (const VekException&) {
    }
    return 0;
}
