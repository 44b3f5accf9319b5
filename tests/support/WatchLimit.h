#pragma once
// A test body run under an inotify watch limit of its own.

#include <functional>
#include <string>

/// Runs body(argument) in a forked child inside a user namespace of its own
/// whose inotify watch limit is limit; the child's exit code (body's
/// result), -1 when no such namespace can be made here, -2 when the child
/// did not end normally.
int withWatchLimit(int limit, int (*body)(const std::string&), const std::string& argument);
