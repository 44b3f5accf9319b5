#include "kiv/requestproxy/ZipNode.h"

#include <utility>

ZipNode::ZipNode(std::string path, uint64_t size) : m_path(std::move(path)), m_size(size)
{
    const std::size_t slash = m_path.rfind('/');
    m_name = slash == std::string::npos ? std::string("noname") : m_path.substr(slash + 1);
}

std::string ZipNode::EntryName() const
{
    // Folder chains are short; the recursion depth is the path's depth.
    return parent ? parent->EntryName() + "/" + m_name : m_name;
}
