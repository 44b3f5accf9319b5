#pragma once
// The files of one zip and the folders they are filed under. Entries are
// named from the topmost folder that the files share: "/m/Music/A/1.mp3"
// alone gives "A/1.mp3", beside "/m/Music/B/2.mp3" it gives "Music/A/1.mp3".
// Components are compared exactly; one shared component is not enough to
// share a folder.
//
// Build writes the zip with minizip: one file deflated at level 9, several
// stored; UTF-8 names (general-purpose bit 11), no date, extra field or
// comment, and zip64 records wherever a size or an offset needs them.

#include "kiv/requestproxy/ZipNode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZipTree {
public:
    ZipTree() = default;
    ZipTree(const ZipTree&) = delete;
    ZipTree& operator=(const ZipTree&) = delete;

    /// Adds the file at path (its size as read now; 0 when unreadable) and
    /// files it under the folders known so far.
    void AddFile(const std::string& path);
    /// 22 plus, for every file, 2 x (bytes of its entry name) + 102: the
    /// zip's overhead as long as no zip64 record is needed.
    uint64_t EstimatedOverhead() const;
    /// The sum of the files' sizes.
    uint64_t TotalSize() const;
    /// Writes the zip to zipPath, storing (level 0) or deflating (level 9).
    /// Stops early, returning false, when cancel becomes true. On false the
    /// file at zipPath may be incomplete and error says why; the caller
    /// removes it.
    bool Build(const std::string& zipPath, bool stored, const std::atomic<bool>& cancel, std::string& error) const;

    /// The files in the order added.
    const std::vector<std::unique_ptr<ZipNode>>& files() const { return m_files; }

private:
    void Place(ZipNode* node);
    ZipNode* AttachToParentFolder(ZipNode* node);
    void LinkUnder(const ZipNode* ancestor, ZipNode* node);
    ZipNode* findFolder(const std::string& path) const;

    std::vector<std::unique_ptr<ZipNode>> m_files;
    std::vector<std::unique_ptr<ZipNode>> m_folders;
};
