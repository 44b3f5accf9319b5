/*
 * Points two environment variables at a new temporary folder for an object's lifetime, then
 * restores them and deletes the folder.
 */
#include "TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempRoot::TempRoot()
{
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivtest-XXXXXX").string();
    char* made = mkdtemp(&tmpl[0]);
    m_path = made ? made : tmpl;
    // The flag tells an unset variable from an empty one, so the destructor can restore either.
    if (const char* r = std::getenv("KIV_ROOT")) {
        m_hadRoot = true;
        m_oldRoot = r;
    }
    if (const char* h = std::getenv("HOME")) {
        m_hadHome = true;
        m_oldHome = h;
    }
    setenv("KIV_ROOT", m_path.c_str(), 1);
    setenv("HOME", m_path.c_str(), 1);
}

TempRoot::~TempRoot()
{
    if (m_hadRoot) setenv("KIV_ROOT", m_oldRoot.c_str(), 1);
    else unsetenv("KIV_ROOT");
    if (m_hadHome) setenv("HOME", m_oldHome.c_str(), 1);
    else unsetenv("HOME");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string binDir()
{
    const char* d = std::getenv("KIV_BIN_DIR");
    return d ? d : std::string();
}
