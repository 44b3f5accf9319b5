#pragma once
// The contract between the module host and a module library: the exports the
// host looks up by name, and their C forms. A module is one of two kinds:
//
//  - a module on the Qt module base exports KivMain, which runs the module's
//    event loop on the calling thread until Close() makes it return;
//  - a module on the plain module base exports Initialize, which starts the
//    module on threads of its own and returns at once (0: running), and
//    Close(int), which stops it (the argument is always 0 and not read).
//
// A module source defines KIV_QT_MODULE or KIV_PLAIN_MODULE before including
// this header to have its exports declared (both kinds name their stop
// function Close, so one library is of one kind only). Everything else in a
// module is built with hidden visibility; these exports stay visible.

#define KIV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

#include <istream>
#include <string>

namespace kiv::module {

/// Export names, as the host looks them up.
constexpr const char* kInitializeName = "Initialize";
constexpr const char* kKivMainName = "KivMain";
constexpr const char* kCloseName = "Close";

/// Initialize(argument string): 0 when the module runs, else it failed and is finished.
using InitializeFunction = int (*)(const char* arguments);
/// Close(0) of a plain module: stops it; returns 0.
using LegacyCloseFunction = int (*)(int unused);
/// KivMain(argument string): returns when the module has ended.
using KivMainFunction = int (*)(const char* arguments);
/// Close() of a Qt module: makes the running KivMain return.
using QtCloseFunction = void (*)();

/// In a one-shot argument string, "-password -" means that the password is
/// the first line of the process's standard input: the launcher writes it
/// there so that no process list shows it, and the module reads it itself,
/// whole (blanks, any length, UTF-8), so it never passes through the blank-
/// separated argument string.
constexpr const char* kSecretFromInput = "-";

/// Reads the line that stands for kSecretFromInput: UTF-8 bytes without the
/// line end (a "\r" before it goes too); empty when there is none. At most
/// maxBytes are kept, the rest of the line is read and dropped.
inline std::string readSecretLine(std::istream& input, std::size_t maxBytes = 4096)
{
    std::string line;
    char c;
    while (input.get(c) && c != '\n') {
        if (line.size() < maxBytes)
            line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace kiv::module

#if defined(KIV_QT_MODULE)
/// Runs the module until Close(); the argument string is UTF-8, empty or " arg1 arg2…".
KIV_MODULE_EXPORT int KivMain(const char* arguments);
/// Makes the running KivMain return.
KIV_MODULE_EXPORT void Close();
#elif defined(KIV_PLAIN_MODULE)
/// Starts the module; 0 when it runs.
KIV_MODULE_EXPORT int Initialize(const char* arguments);
/// Stops the module and deletes its object; returns 0.
KIV_MODULE_EXPORT int Close(int unused);
#endif
