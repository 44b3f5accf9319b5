#include "kiv/platform/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kiv::platform {

bool localPeerIsThisUser(int fd)
{
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace kiv::platform
