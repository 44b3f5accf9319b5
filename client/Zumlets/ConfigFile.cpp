#include "kiv/zumlet/ConfigFile.h"

#include <fstream>

namespace kiv::zumlet {

namespace {

constexpr const char* kBlanks = " \n\t\v\r\f";

void cutComment(std::string& line, const std::string& comment)
{
    if (comment.empty())
        return;
    const auto at = line.find(comment);
    if (at != std::string::npos)
        line.erase(at);
}

bool holds(const std::string& line, const std::string& text)
{
    return !text.empty() && line.find(text) != std::string::npos;
}

} // namespace

ConfigFile::ConfigFile(const std::string& fileName, std::string delimiter, std::string comment,
                       std::string endMarker)
    : m_delimiter(std::move(delimiter)), m_comment(std::move(comment)), m_endMarker(std::move(endMarker))
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw file_not_found(fileName);
    read(in);
}

std::string ConfigFile::trim(const std::string& text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void ConfigFile::add(const std::string& name, const std::string& value) { m_entries[trim(name)] = trim(value); }

void ConfigFile::read(std::istream& in)
{
    if (m_delimiter.empty())
        return;
    std::string next;
    bool haveNext = static_cast<bool>(std::getline(in, next));
    while (haveNext) {
        std::string line = next;
        haveNext = static_cast<bool>(std::getline(in, next));
        cutComment(line, m_comment);
        if (holds(line, m_endMarker))
            return;
        const auto at = line.find(m_delimiter);
        if (at == std::string::npos)
            continue;
        const std::string name = line.substr(0, at);
        std::string value = line.substr(at + m_delimiter.size());
        // The value continues over lines that are not blank and hold neither
        // the delimiter nor the end marker.
        while (haveNext) {
            std::string more = next;
            cutComment(more, m_comment);
            if (trim(more).empty() || holds(more, m_delimiter) || holds(more, m_endMarker))
                break;
            value += '\n';
            value += more;
            haveNext = static_cast<bool>(std::getline(in, next));
        }
        add(name, value);
    }
}

std::ostream& operator<<(std::ostream& out, const ConfigFile& file)
{
    for (const auto& [name, value] : file.entries())
        out << name << " = " << value << '\n';
    return out;
}

} // namespace kiv::zumlet
