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

std::wstring HostArguments::argumentString(int argc, char** argv, int first)
{
    std::wstring text;
    for (int i = first; i < argc; ++i) {
        text += L' ';
        text += kiv::platform::utf8ToWide(argv[i]);
    }
    return text;
}
