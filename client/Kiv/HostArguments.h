#pragma once

#include <string>

/// The host's command line: the window flag and the argument string of a
/// module run on its own.
class HostArguments {
public:
    /// Removes the first "--gui" after the program name from argv, moving the
    /// later arguments down; later occurrences stay. True when one was found.
    static bool takeGuiFlag(int& argc, char** argv);

    /// The arguments from argv[first] on, each preceded by one space. A
    /// "-password -" stays as it is: the module reads that password from the
    /// standard input itself, whole (kiv::module::readSecretLine).
    static std::wstring argumentString(int argc, char** argv, int first);
};
