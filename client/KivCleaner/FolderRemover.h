#pragma once

#include <string>
#include <vector>

class CleanerLog;

/// Deletes folder trees of the product, and only inside its own folders: a
/// path that does not lie in one of the allowed roots (after resolving its
/// parent's links) is refused, and a link met inside a tree is removed
/// itself, never followed.
class FolderRemover {
public:
    FolderRemover(const std::vector<std::string>& allowedRoots, CleanerLog& log);

    /// Deletes path with everything below it, depth first, logging "Deleting %s"
    /// for each folder; what cannot be deleted is left with its folders. False when
    /// the path was refused or something was left.
    bool deleteFolderTree(const std::string& path) const;
    /// Deletes one file (or link) of the product's folders.
    bool deleteFile(const std::string& path) const;
    /// True when path lies in (or is) one of the allowed roots.
    bool isAllowed(const std::string& path) const;

private:
    bool removeBelow(int folderFd, const std::string& folderPath) const;
    std::string resolvedParent(const std::string& path) const;

    std::vector<std::string> m_roots;
    CleanerLog& m_log;
};
