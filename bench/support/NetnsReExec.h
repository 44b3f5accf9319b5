// Benchmarks whose traffic must stay off the host's network run in a network
// namespace of their own: the program starts itself again under
// `unshare -n` with the loopback link up.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace kiv::bench {

/// Returns in the namespace; exits with 77 when unshare cannot be started.
inline void reExecInNamespace(int argc, char** argv)
{
    if (std::getenv("KIV_IN_NETNS"))
        return;
    std::vector<const char*> args{"unshare", "-n", "sh", "-c", "ip link set lo up && KIV_IN_NETNS=1 exec \"$0\" \"$@\""};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", const_cast<char* const*>(args.data()));
    std::perror("unshare -n");
    std::exit(77);
}

} // namespace kiv::bench
