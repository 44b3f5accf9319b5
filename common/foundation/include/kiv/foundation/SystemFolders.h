#pragma once
// The places that never hold a user's media, whatever a list of folders
// says: the system's own folders (configuration, keys, kernel and device
// views, logs, programs) and the data root's private state (the login
// databases with their password digests, the logs, the registry store with
// its secrets). The media library refuses them as root folders; every face
// that hands out a file by a path another process names refuses them as
// files, so that one forged answer naming a served folder is not enough to
// read them. Paths are UTF-8 bytes and are judged after links are followed.

#include <string>

class SystemFolders {
public:
    /// Whether realPath (a real path) is a system folder or lies in one. A
    /// path in the user's own home is the user's wherever the home lies (a
    /// home under /root or /var).
    static bool holds(const std::string& realPath);
    /// Whether realPath (a real path) is the data root's private state or
    /// lies in it.
    static bool isPrivateData(const std::string& realPath);
    /// Whether realFolder (a real path) holds the data root's private state,
    /// so that serving it would serve that state too.
    static bool holdsPrivateData(const std::string& realFolder);
    /// Whether the file at path (links followed) must never be handed out:
    /// it lies in a system folder or in the private state, or path names
    /// nothing.
    static bool refusesFile(const std::string& path);
    /// Whether the open file fd must never be handed out: refusesFile(path),
    /// or path no longer leads to the file fd holds (a folder on the way was
    /// swapped for a link after the check that chose path).
    static bool refusesOpenFile(int fd, const std::string& path);
};
