#pragma once
// Helpers of the plug-in and packet tests: a producer that counts the frames
// it hands out and gets back, plug-in folders made from the test modules,
// and the library's log file.

#include "kiv/streamer/InputStream.h"
#include "kiv/streamer/SamplePacketInternal.h"

#include "kiv/foundation/CBBLog.h"

#include <atomic>
#include <memory>
#include <string>

namespace kiv::streamer::test {

/// A producer whose frames are heap blocks of a given size; it counts the
/// frames handed out and those given back (freeFrame), and frees the latter.
class CountingProducer : public InputStream {
public:
    void getOutputStreamDescription(OutputStreamDescription*) override {}
    bool readFrame(PACKETTYPE&, unsigned char*&, unsigned int&, uint64_t&, uint64_t&, void*&, bool&) override
    {
        return false;
    }
    void freeFrame(unsigned char* data, void* context) override
    {
        ++freed;
        lastContext = context;
        delete[] data;
    }
    /// A new packet owned by producer, holding a new frame of size bytes.
    static SamplePacketInternal* packet(const std::shared_ptr<CountingProducer>& producer, PACKETTYPE type,
                                        uint32_t size, uint64_t time)
    {
        auto* p = new SamplePacketInternal(nullptr);
        p->setOwner(producer);
        p->set(type, size ? new unsigned char[size] : nullptr, size, time, 0, nullptr, false);
        ++producer->made;
        return p;
    }
    std::atomic<int> made{0};
    std::atomic<int> freed{0};
    std::atomic<void*> lastContext{nullptr};
};

/// The folder of the test plug-in modules.
std::string testModuleFolder();
/// Makes folder (mode 0700) with "plugin.xml" holding xml and, when module
/// is not empty, a copy of the test module of that name as "<file>.so"
/// (mode 0755). Returns folder.
std::string makePluginFolder(const std::string& folder, const std::string& xml, const std::string& module = "",
                             const std::string& file = "");
/// Writes text as the whole file.
void writeTextFile(const std::string& path, const std::string& text);
/// Whether a file of this path is mapped into the process.
bool isMapped(const std::string& path);

/// Installs "LibKivStreamer.log" at DEBUG as the module's logger for its
/// scope; text() closes it and returns what it wrote.
class LibraryLog {
public:
    LibraryLog();
    ~LibraryLog();
    std::string text();

private:
    std::shared_ptr<CBBLog> m_log;
    std::string m_path;
};

} // namespace kiv::streamer::test
