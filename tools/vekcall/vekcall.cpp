// vekcall: one request to a service of the running system, for users and
// scripts while no desktop program makes it.
//   vekcall [--host HOST[:PORT]] [--named] SATELLITE SERVICE [JSON-PARAMS]
// The parameters are JSON (default []), mapped onto the bus's values as
// VariantJson.h says. Prints {"code":N,"answer":...} on one line: the
// service's return code and its answer (to SATELLITE "ALL":
// {"codes":[...],"answers":[...]}, one per satellite that offers the
// service). With --named, an answer of code 0 of a service that has a typed
// contract is written as an object of the contract's field names instead of
// its slots (a search's items as objects keyed by the fields answered); the
// other answers as without it. Exits 0 when the request was answered (whatever the service's
// code), 1 on a bus error (no directory, no such satellite or service, a
// lost connection), 2 on bad usage or bad JSON.
// The directory is found as every satellite of this user finds it: on the
// host (default 127.0.0.1) at the port the settings store of $KIV_ROOT
// names.

#include "VariantJson.h"

#include "kiv/contracts/NamedAnswers.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatellite.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

class Caller : public VekSatellite {
protected:
    void DeclareServices() override {}
};

/// Codes that the bus itself gives, not the service: its own result
/// family (0x2xxxx) and its failure facility (0x8006xxxx).
bool isBusError(LONG code)
{
    const auto bits = static_cast<uint32_t>(code);
    return (bits & 0xFFFF0000u) == 0x00020000u || (bits & 0xFFFF0000u) == 0x80060000u;
}

int usage(const char* why)
{
    std::fprintf(stderr, "vekcall: %s\nusage: vekcall [--host HOST[:PORT]] [--named] SATELLITE SERVICE [JSON-PARAMS]\n", why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    bool named = false;
    int i = 1;
    while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
        if (!std::strcmp(argv[i], "--host") && i + 1 < argc) {
            host = argv[i + 1];
            i += 2;
        } else if (!std::strcmp(argv[i], "--named")) {
            named = true;
            ++i;
        } else {
            return usage("unknown option");
        }
    }
    if (argc - i < 2 || argc - i > 3) return usage("a satellite and a service are needed, then at most the parameters");
    const std::wstring satellite = kiv::platform::utf8ToWide(argv[i]);
    const std::wstring service = kiv::platform::utf8ToWide(argv[i + 1]);
    const kiv::contracts::NamedAnswerPrinter* printer = named ? kiv::contracts::namedAnswerPrinter(service) : nullptr;
    if (named && !printer) return usage("the service has no named form");
    HeldVariant parameters;
    std::string error;
    if (!VariantJson::parse(argc - i == 3 ? argv[i + 2] : "[]", parameters.v, error))
        return usage(("the parameters are not JSON: " + error).c_str());

    // The directory's port is a setting: a damaged store is said as such,
    // not as a bus that does not answer.
    const std::string unusable = kiv::platform::Registry().openError();
    if (!unusable.empty()) {
        std::fprintf(stderr, "vekcall: %s\n", unusable.c_str());
        return kiv::platform::Registry::kUnusableExitStatus;
    }
    Caller caller;
    // A name of its own per call, so that calls side by side do not meet.
    const std::wstring name = L"vekcall-" + std::to_wstring(getpid());
    const LONG connected = caller.Connect(kiv::platform::utf8ToWide(host).c_str(), name.c_str());
    if (connected != 0) {
        std::fprintf(stderr, "vekcall: no bus directory answers at %s (error 0x%x); is Kiv running?\n", host.c_str(),
                     static_cast<unsigned>(connected));
        return 1;
    }
    HeldVariant answer, codes;
    const LONG transport = caller.Request(satellite.c_str(), service.c_str(), parameters.v, &answer.v, VEK_NOFLAGS, &codes.v);
    int status = 0;
    if (transport != 0) {
        std::fprintf(stderr, "vekcall: %s %s was not delivered (bus error 0x%x)\n", argv[i], argv[i + 1],
                     static_cast<unsigned>(transport));
        return 1;
    }
    // One answer and one code per answering satellite.
    try {
        const bool all = satellite == kVekDestinationAll;
        const LONG n = VUtil::GetArrayLengthEmpty(codes.v);
        std::string answers = "[", codeList = "[";
        for (LONG k = 0; k < n; ++k) {
            const LONG code = VUtil::GetElement_long(codes.v, k);
            if (isBusError(code)) {
                std::fprintf(stderr, "vekcall: %s %s: bus error 0x%x%s\n", argv[i], argv[i + 1], static_cast<unsigned>(code),
                             code == VEK_R_NOSERVICE ? " (no such satellite or service)" : "");
                status = 1;
            }
            HeldVariant one;
            if (k < VUtil::GetArrayLengthEmpty(answer.v)) VUtil::GetElement_VARIANT(answer.v, k, one.v);
            if (k) answers += ",", codeList += ",";
            answers += printer && code == 0 ? printer->print(one.v, &VariantJson::format) : VariantJson::format(one.v);
            codeList += std::to_string(code);
            if (!all) break;
        }
        if (n == 0) {
            std::fprintf(stderr, "vekcall: %s %s: no satellite answered\n", argv[i], argv[i + 1]);
            status = 1;
        } else if (all) {
            std::printf("{\"codes\":%s],\"answers\":%s]}\n", codeList.c_str(), answers.c_str());
        } else {
            std::printf("{\"code\":%s,\"answer\":%s}\n", codeList.substr(1).c_str(), answers.substr(1).c_str());
        }
    } catch (const VekException& e) {
        std::fprintf(stderr, "vekcall: the answer is unreadable: %s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
    caller.Disconnect();
    return status;
}
