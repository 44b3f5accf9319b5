#pragma once
// A settings file of "name = value" lines: "#" starts a comment, a line that
// holds the end marker ends the reading, a value goes on over following
// lines that are not blank and hold neither the delimiter nor the marker.

#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kiv::zumlet {

class ConfigFile {
public:
    struct file_not_found : std::runtime_error {
        explicit file_not_found(const std::string& name)
            : std::runtime_error("file not found: " + name), filename(name) {}
        std::string filename;
    };

    /// An empty store with "=", "#" and no end marker.
    ConfigFile() = default;
    /// Reads the file; throws file_not_found when it cannot be opened.
    ConfigFile(const std::string& fileName, std::string delimiter, std::string comment, std::string endMarker);

    /// Reads entries from in (as far as it is valid) into this store.
    void read(std::istream& in);
    /// Trims both and stores the value under the name.
    void add(const std::string& name, const std::string& value);
    const std::map<std::string, std::string>& entries() const { return m_entries; }

    /// Blanks, tabs and line ends removed at both ends.
    static std::string trim(const std::string& text);

private:
    std::string m_delimiter{"="};
    std::string m_comment{"#"};
    std::string m_endMarker;
    std::map<std::string, std::string> m_entries;
};

/// Every entry in name order as "name = value" and a line end.
std::ostream& operator<<(std::ostream& out, const ConfigFile& file);

} // namespace kiv::zumlet
