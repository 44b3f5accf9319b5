// libFuzzer target: the service link module's satellite dispatching a random
// VARIANT tree to one of its ten services, chosen by the first byte, on a
// module that was not started (no link: nothing leaves the process), with a
// logger that formats every line; and the version parser on the same bytes
// read as text. Whatever the input, a request must end with a return code:
// no crash, no out-of-bounds read, no undefined behaviour.

#include "FormattingFuzzLog.h"
#include "VariantFuzzReader.h"

#include "kiv/vekclient/CVekCtl.h"
#include "kiv/vekclient/VekClient.h"
#include "kiv/vekclient/Version.h"

#include "kiv/platform/HeldVariant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Dispatcher : public kiv::vekclient::CVekCtl {
public:
    using CVekCtl::CVekCtl;
    void declare() { DeclareServices(); }
    int call(const wchar_t* service, const VARIANT& in, VARIANT* out)
    {
        int code = 0;
        OnServiceRequested(0, L"Fuzzer", service, in, out, &code);
        return code;
    }
};

struct Module {
    std::unique_ptr<kiv::vekclient::VekClient> client;
    std::shared_ptr<FormattingLog> log = std::make_shared<FormattingLog>();
    std::unique_ptr<Dispatcher> satellite;
    Module()
    {
        char root[] = "/tmp/kiv-vekclient-fuzz-XXXXXX";
        if (!mkdtemp(root))
            std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        client = std::make_unique<kiv::vekclient::VekClient>();
        setModuleLogger(log);
        satellite = std::make_unique<Dispatcher>(*client);
        satellite->declare();
    }
};

const wchar_t* const kServices[] = {L"CheckLoginPassword", L"AddUserAccount",  L"ChangePassword",
                                    L"RemoveUser",         L"SetUploadSpeed",  L"GetUploadSpeed",
                                    L"GetAvgSpeed",        L"TestUploadSpeed", L"GetPerformanceIndex",
                                    L"SetPerformanceIndex"};

using Kind = VariantFuzzReader::Kind;
/// The input's VARIANT tree: short byte texts and extreme doubles, no listed words.
const VariantFuzzReader::Layout kTree{
    {Kind::Empty, Kind::Int32, Kind::ByteText, Kind::HugeDouble, Kind::Bool, Kind::Array, Kind::Array},
    {},
    /* arrayLength */ 6, /* maxDepth */ 3};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Module module;
    if (size == 0)
        return 0;
    std::wstring text;
    for (size_t i = 1; i < size && i < 64; ++i)
        text += static_cast<wchar_t>(data[i]);
    kiv::vekclient::parseVersionString(text);
    VariantFuzzReader reader(kTree, data + 1, size - 1);
    HeldVariant in;
    reader.read(in.v, 0);
    HeldVariant out;
    module.satellite->call(kServices[data[0] % 10], in.v, &out.v);
    return 0;
}
