#include "HostArguments.h"

#include "kiv/platform/Text.h"

#include <cstring>

bool HostArguments::takeGuiFlag(int& argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gui") != 0)
            continue;
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        argv[argc] = nullptr;
        return true;
    }
    return false;
}

std::wstring HostArguments::argumentString(int argc, char** argv, int first, std::istream& input)
{
    std::wstring text;
    for (int i = first; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-" && i > first && std::strcmp(argv[i - 1], "-password") == 0) {
            argument.clear();
            std::getline(input, argument);
            if (!argument.empty() && argument.back() == '\r')
                argument.pop_back();
        }
        text += L' ';
        text += kiv::platform::utf8ToWide(argument);
    }
    return text;
}
