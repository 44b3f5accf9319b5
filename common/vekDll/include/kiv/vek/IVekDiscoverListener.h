#pragma once
// The hooks through which the discovery client tells a listener of the
// directories on the network and the users they serve.

/// Receives every directory event of the discovery client once registered
/// with VekDiscoverClient::addListener.
///
/// Every hook runs on the discovery thread while the client holds its listener
/// lock, one event after another; results are ignored. A hook should return
/// quickly: while it runs the client reads no datagrams. A hook may call
/// VekDiscoverClient::getHostname, addListener and removeListener: a listener
/// added there hears from the next event on, one removed there hears nothing
/// more. It must not drop the last reference to the client itself (VekDiscover
/// hands such a release to another thread).
///
/// The user names are count pointers to NUL-terminated texts in ascending
/// byte order without duplicates; the array and the texts belong to the
/// client and are valid only during the call.
class IVekDiscoverListener {
public:
    virtual ~IVekDiscoverListener() = default;
    /// The directory was announced for the first time, or again under a new host.
    virtual int OnVekDirectoryUp(const char* serverId, const char** users, unsigned int count) = 0;
    /// The directory is gone: goodbye is true after a BYEBYE, false when it
    /// expired or changed its host.
    virtual int OnVekDirectoryDown(const char* serverId, const char** users, unsigned int count, bool goodbye) = 0;
    /// The directory now also serves these users.
    virtual int OnAddUser(const char* serverId, const char** users, unsigned int count) = 0;
    /// The directory no longer serves these users.
    virtual int OnRemoveUser(const char* serverId, const char** users, unsigned int count) = 0;
};
