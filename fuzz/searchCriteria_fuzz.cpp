// SearchCriteria from any host of the network: parse, translate and dump
// must never crash, and every refusal is an empty tree or a runtime_error.
#include "kiv/dms/UpnpSearchGrammarRules.h"
#include "kiv/platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const boost::shared_ptr<UpnpSearchGrammarRules> grammar = UpnpSearchGrammarRules::instance();
    // Decoded as the ContentDirectory decodes the SOAP argument.
    const std::wstring criteria = kiv::platform::utf8ToWide(reinterpret_cast<const char*>(data), size);
    const UpnpSearchNodePtr root = grammar->parse(criteria);
    if (!root) return 0;
    root->dump(L"");
    UpnpSearchQuery query(L"", L"", true, L"", 9);
    try {
        root->toMediaQuery(query);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
