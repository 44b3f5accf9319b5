// Sends one request on the bus and prints its answer, for test scripts:
//   vekrequest [--host H] [--name N] [--single] DESTINATION SERVICE [VALUE...]
// The values make the in-parameter array: s:TEXT (string), i:N (32-bit
// integer), b:0|1 (boolean), d:X (double), e (empty), and "[" ... "]" for a
// nested array. With --single the in-parameter is the first value itself.
// Prints "transport 0x..", "code N" per answering satellite and the out
// VARIANT with VUtil::dumpVariant; exits 0 when the request was delivered.
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatellite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This client offers no services of its own, so it declares none.
class Requester : public VekSatellite {
protected:
    void DeclareServices() override {}
};

// Exits with 2, apart from the 1 that main returns for a failed connection or delivery. As it does
// not return, callers need no code after it.
[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "vekrequest: %s\nusage: vekrequest [--host H] [--name N] [--single] DESTINATION SERVICE [VALUE...]\n",
                 why);
    std::exit(2);
}

/// Parses the values from args[pos] up to a closing "]" (nested) or the end.
std::vector<HeldVariant*> parseValues(const std::vector<std::string>& args, std::size_t& pos, bool nested);

// Reads exactly one value from args[pos] and leaves pos behind it. For a "[" it calls parseValues,
// which calls back here for each item, so arrays can nest: "[ i:1 [ s:a ] ]" gives an array of a
// number and an array. The out value should arrive empty.
void parseOne(const std::vector<std::string>& args, std::size_t& pos, VARIANT& out)
{
    const std::string& token = args[pos++];
    if (token == "[") {
        std::vector<HeldVariant*> items = parseValues(args, pos, true);
        VUtil::CreateVariantArray(out, static_cast<LONG>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), items[i]->v);
            delete items[i];
        }
        return;
    }
    // Leaves out as it came, which is the empty value of the new HeldVariant made in parseValues.
    if (token == "e") return;
    // "s:" passes and gives an empty text, while a bare "s" is refused. A bracket as text has to
    // be written "s:]".
    if (token.size() < 2 || token[1] != ':') usage(("bad value " + token).c_str());
    const std::string text = token.substr(2);
    switch (token[0]) {
    case 's':
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(kiv::platform::utf8ToWide(text).c_str());
        return;
    case 'i':
        out.vt = VT_I4;
        // Base 0 takes the base from the prefix: i:16 and i:0x10 both give 16, and i:020 gives 16
        // as an octal number.
        out.lVal = static_cast<LONG>(std::strtol(text.c_str(), nullptr, 0));
        return;
    case 'b':
        out.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the constant is used instead of a plain bool.
        out.boolVal = text == "1" || text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case 'd':
        out.vt = VT_R8;
        out.dblVal = std::strtod(text.c_str(), nullptr);
        return;
    default:
        usage(("bad value " + token).c_str());
    }
}

// The caller owns the returned items and deletes them. For a nested list pos ends up behind the
// closing bracket.
std::vector<HeldVariant*> parseValues(const std::vector<std::string>& args, std::size_t& pos, bool nested)
{
    std::vector<HeldVariant*> items;
    while (pos < args.size()) {
        if (args[pos] == "]") {
            if (!nested) usage("unbalanced ]");
            ++pos;
            return items;
        }
        auto* item = new HeldVariant;
        parseOne(args, pos, item->v);
        items.push_back(item);
    }
    // The arguments ran out while a bracket was still open.
    if (nested) usage("missing ]");
    return items;
}

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", name = "vekrequest";
    bool single = false;
    int i = 1;
    // Options must come before the destination, as the loop ends at the first argument without
    // "--". An option that lacks its value at the end of the line is reported as unknown.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (!std::strcmp(argv[i], "--single")) {
            single = true;
        } else if (!std::strcmp(argv[i], "--host") && i + 1 < argc) {
            host = argv[++i];
        } else if (!std::strcmp(argv[i], "--name") && i + 1 < argc) {
            name = argv[++i];
        } else {
            usage("unknown option");
        }
    }
    if (argc - i < 2) usage("destination and service are needed");
    const std::wstring destination = kiv::platform::utf8ToWide(argv[i]);
    const std::wstring service = kiv::platform::utf8ToWide(argv[i + 1]);
    const std::vector<std::string> args(argv + i + 2, argv + argc);
    HeldVariant in;
    std::size_t pos = 0;
    std::vector<HeldVariant*> values = parseValues(args, pos, false);
    if (single) {
        // A bracketed array counts as one value, so "--single [ i:1 i:2 ]" is accepted.
        if (values.size() != 1) usage("--single takes exactly one value");
        in.v = values[0]->v;
        // The line above copied the struct with its pointers. Emptying the source leaves one
        // holder of the string or array before the values are deleted below.
        VariantInit(&values[0]->v);
    } else {
        VUtil::CreateVariantArray(in.v, static_cast<LONG>(values.size()));
        for (std::size_t k = 0; k < values.size(); ++k) VUtil::PutElement_VARIANT(in.v, static_cast<LONG>(k), values[k]->v);
    }
    for (HeldVariant* value : values) delete value;

    Requester requester;
    const std::wstring wideHost = kiv::platform::utf8ToWide(host), wideName = kiv::platform::utf8ToWide(name);
    if (requester.Connect(wideHost.c_str(), wideName.c_str()) != 0) {
        std::printf("cannot connect to %s\n", host.c_str());
        return 1;
    }
    HeldVariant out, codes;
    // The call has three results: the return value tells about the delivery, out receives the
    // answer and codes the satellites' codes.
    const LONG transport = requester.Request(destination.c_str(), service.c_str(), in.v, &out.v, VEK_NOFLAGS, &codes.v);
    std::printf("transport 0x%x\n", static_cast<unsigned>(transport));
    // Unreadable codes cost just this part of the output; the answer is still printed.
    try {
        const LONG n = VUtil::GetArrayLengthEmpty(codes.v);
        for (LONG k = 0; k < n; ++k) std::printf("code 0x%x\n", static_cast<unsigned>(VUtil::GetElement_long(codes.v, k)));
    } catch (const VekException& e) {
        std::printf("codes unreadable: %s\n", kiv::platform::wideToUtf8(e.getMessage()).c_str());
    }
    std::printf("%s\n", kiv::platform::wideToUtf8(VUtil::dumpVariant(L"out", out.v)).c_str());
    // Writes the output before Disconnect runs.
    std::fflush(stdout);
    requester.Disconnect();
    // The printed codes do not affect the exit status: transport 0 with a nonzero code still exits
    // 0.
    return transport == 0 ? 0 : 1;
}
