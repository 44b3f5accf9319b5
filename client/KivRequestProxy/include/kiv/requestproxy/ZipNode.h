#pragma once
// One file or folder of a zip's tree: its full path, the last component of
// that path as its own name, and the folder it is filed under in the zip.

#include <cstdint>
#include <string>

class ZipNode {
public:
    /// A node for path (UTF-8 bytes, components joined with '/'); its name is
    /// the text after the last '/', or "noname" when there is none.
    explicit ZipNode(std::string path, uint64_t size = 0);

    /// The names of the folder chain from the top down and this node's name,
    /// joined with '/'.
    std::string EntryName() const;

    const std::string& path() const { return m_path; }
    const std::string& name() const { return m_name; }
    /// The file's size when it was added (0 for folders and unreadable files).
    uint64_t size() const { return m_size; }

    /// The folder this node is filed under, or null at the top (not owned).
    ZipNode* parent{nullptr};

private:
    std::string m_path;
    std::string m_name;
    uint64_t m_size{0};
};
