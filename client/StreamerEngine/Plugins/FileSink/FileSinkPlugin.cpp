#include "kiv/filesink/FileSinkPlugin.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/SamplePacket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kiv::filesink {

using namespace kiv::streamer;

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;

// Absolute, and no ".." that could lead the recording out of the folder the
// caller named.
bool acceptablePath(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.back() == '/')
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

FileSinkPlugin::FileSinkPlugin() : m_logger(std::make_shared<CBBLog>(L"FileSink.log", false, kLogSizeLimit))
{
    setModuleLogger(m_logger);
}

FileSinkPlugin::~FileSinkPlugin() { closeFile(); }

PluginErrorCodes FileSinkPlugin::init(int, StreamerEngine*, const MediumDescription*, const InputStreamDescription*,
                                      const RequestedStreamDescription* requested, const MapGeneric*)
{
    closeFile();
    m_failed = false;
    auto* request = const_cast<RequestedStreamDescription*>(requested);
    if (!request || !request->hasStreamText() || !request->getStreamText())
        return PLUGIN_NOT_AVAILABLE;
    const std::string path = request->getStreamText();
    if (!acceptablePath(path)) {
        logError(L"FileSinkPlugin::init : refused destination %hs (not an absolute path without \"..\")",
                 path.c_str());
        return PLUGIN_NOT_AVAILABLE;
    }
    // A missing folder is made; whether that worked, the open tells.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // The existence check and the creation are one step: nothing that appears
    // at the path in between, and no symbolic link, is ever written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST || error == ELOOP)
            return PLUGIN_FAILED;
        logError(L"FileSinkPlugin::init : cannot create %hs: %hs", path.c_str(), std::strerror(error));
        return PLUGIN_NOT_AVAILABLE;
    }
    m_fd = fd;
    m_path = path;
    logInfo(L"FileSinkPlugin::init : writing to %hs", path.c_str());
    return PLUGIN_OK;
}

void FileSinkPlugin::write(SamplePacket* packet)
{
    if (!packet)
        return;
    if (m_fd >= 0 && !m_failed && packet->getType() == MUXED) {
        const uint8_t* data = packet->getData();
        std::size_t left = packet->getSize();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A short recording must not pass for a whole one: later
                // writes are skipped and close reports the failure.
                logError(L"FileSinkPlugin::write : writing to %hs failed: %hs", m_path.c_str(),
                         written < 0 ? std::strerror(errno) : "nothing written");
                m_failed = true;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    packet->release();
}

bool FileSinkPlugin::start() { return m_fd >= 0; }

bool FileSinkPlugin::stop() { return !m_failed; }

bool FileSinkPlugin::close()
{
    closeFile();
    return !m_failed;
}

void FileSinkPlugin::closeFile()
{
    if (m_fd < 0)
        return;
    logInfo(L"FileSinkPlugin::close : closing file");
    if (::close(m_fd) != 0) {
        logError(L"FileSinkPlugin::close : closing %hs failed: %hs", m_path.c_str(), std::strerror(errno));
        m_failed = true;
    }
    m_fd = -1;
}

} // namespace kiv::filesink
