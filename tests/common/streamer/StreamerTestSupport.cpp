/*
 * Builds plug-in folders on disk, tells whether a file is mapped into the process, and captures
 * the library's log. makePluginFolder combines testModuleFolder and writeTextFile; a LibraryLog
 * must exist before the code whose messages a test wants to read.
 */
#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace kiv::streamer::test {

std::string testModuleFolder()
{
    return KIV_STREAMER_TEST_PLUGINS;
}

void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string makePluginFolder(const std::string& folder, const std::string& xml, const std::string& module,
                             const std::string& file)
{
    std::filesystem::create_directories(folder);
    // An explicit chmod gives the exact mode, whatever umask the process runs with.
    chmod(folder.c_str(), 0700);
    writeTextFile(folder + "/plugin.xml", xml);
    if (!module.empty()) {
        const std::string target = folder + "/" + file + ".so";
        // Without overwrite_existing, making the same folder twice would throw on the module
        // already there.
        std::filesystem::copy_file(testModuleFolder() + "/" + module + ".so", target,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(target.c_str(), 0755);
    }
    return folder;
}

bool isMapped(const std::string& path)
{
    std::error_code error;
    // With an error code, canonical does not throw for a missing file but returns an empty path.
    // That matches no line, so only the path as given counts then.
    const std::string real = std::filesystem::canonical(path, error).string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The columns before the file name contain no slash, so the first one starts the path.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos && (line.substr(slash) == path || line.substr(slash) == real))
            return true;
    }
    return false;
}

LibraryLog::LibraryLog() : m_log(std::make_shared<CBBLog>(L"LibKivStreamer.log", false, 524288))
{
    m_log->setLogLevel(LOG_DEBUG);
    setModuleLogger(m_log);
    m_path = platform::wideToFileName(CFileTools::getLogFolder()) + "/LibKivStreamer.log";
}

LibraryLog::~LibraryLog() { m_log.reset(); }

std::string LibraryLog::text()
{
    m_log.reset();
    return readFileBytes(m_path);
}

} // namespace kiv::streamer::test

#ifdef __SANITIZE_ADDRESS__
// Leak checking is part of what these tests check; compiled in, it holds
// however the program is started.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0"; }
#endif
