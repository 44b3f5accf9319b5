#pragma once
// Who listens at the other end of a local (AF_UNIX) connection, where
// Windows named pipes carried their owner's security descriptor: the kernel
// records the listener's credentials when it listens, and hands them to
// whoever connects (SO_PEERCRED), whatever the socket file's owner or mode.

namespace kiv::platform {

/// True when the process at the other end of the connected local socket fd
/// runs as this process's (effective) user; false for another user or when
/// the credentials cannot be read.
bool localPeerIsThisUser(int fd);

} // namespace kiv::platform
