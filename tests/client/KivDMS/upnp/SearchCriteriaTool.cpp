// Reads one criteria text a line (UTF-8) and writes, a line each, the
// library query text of its translation, "708" for no parse, or "ERROR "
// and the message of an unsupported condition.
#include "kiv/dms/UpnpSearchGrammarRules.h"
#include "kiv/platform/Text.h"

#include <iostream>
#include <stdexcept>
#include <string>

int main()
{
    const boost::shared_ptr<UpnpSearchGrammarRules> grammar = UpnpSearchGrammarRules::instance();
    std::string line;
    while (std::getline(std::cin, line)) {
        const UpnpSearchNodePtr root = grammar->parse(kiv::platform::utf8ToWide(line));
        if (!root) {
            std::cout << "708\n";
            continue;
        }
        UpnpSearchQuery query(L"", L"", true, L"", 9);
        try {
            root->toMediaQuery(query);
            std::cout << kiv::platform::wideToUtf8(query.q) << "\n";
        } catch (const std::runtime_error& e) {
            std::cout << "ERROR " << e.what() << "\n";
        }
    }
    return 0;
}
