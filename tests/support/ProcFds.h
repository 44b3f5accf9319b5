#pragma once
// The sockets a process holds, read from /proc/<pid>/fd: a child that shares
// one with its parent shows the same inode in both lists.

#include <set>
#include <string>
#include <sys/types.h>

/// The inodes of the sockets that pid holds ("socket:[N]" links).
std::set<std::string> socketInodes(pid_t pid);
/// The inodes that both a and b hold.
std::set<std::string> sharedSockets(pid_t a, pid_t b);
