#pragma once

#include <string>
#include <vector>

/// Runs a program with an argument vector (never through a shell), its
/// standard input and error on /dev/null and no other descriptor of ours.
class ChildProcess {
public:
    /// Runs words[0] (looked up in PATH when it holds no '/') and waits for it.
    /// Returns its exit status, or -1 when it could not be started or did not
    /// end normally; output, when given, receives what it wrote on standard output.
    /// programFd, when not -1, is an open descriptor of the program to run
    /// instead of words[0], so a program whose file is deleted meanwhile still runs.
    static int run(const std::vector<std::string>& words, std::string* output = nullptr, int programFd = -1);
};
