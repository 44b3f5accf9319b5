#include "DecoderTestSupport.h"

#include "StreamerTestSupport.h"

#include "kiv/streamer/PluginRegistry.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/SamplePacket.h"
#include "kiv/foundation/Utf8.h"

#include <dlfcn.h>

namespace kiv::streamer::test {

namespace {

std::string list(const char* tag, const std::vector<std::string>& entries)
{
    if (entries.empty())
        return "";
    std::string xml = "<" + std::string(tag) + ">";
    for (const std::string& entry : entries)
        xml += "<e>" + entry + "</e>";
    return xml + "</" + tag + ">";
}

} // namespace

void installFakePlugins(const std::string& root, const std::vector<FakePlugin>& plugins)
{
    const std::string folder = root + "/Plugins";
    // One folder, one copy of the module: its counters cover every plug-in.
    std::string xml = "<plugins>";
    for (const FakePlugin& p : plugins) {
        xml += "<plugin type=\"" + p.type + "\" name=\"" + p.name + "\" file=\"fakepipeline\">";
        xml += "<inputCapabilities>" + list("protocols", p.protocols) + list("formats", p.formats) +
               list("videoCodecs", p.inVideoCodecs) + list("rawVideoFormats", p.rawVideoFormats) +
               "</inputCapabilities>";
        xml += "<outputCapabilities>" + list("videoCodecs", p.outVideoCodecs) +
               list("rawVideoFormats", {"YUV420P"}) + "</outputCapabilities>";
        xml += list("extraCapabilities", p.extra) + "</plugin>";
    }
    makePluginFolder(folder + "/Fake", xml + "</plugins>", "fakepipeline", "fakepipeline");
    setPluginsFolder(folder.c_str());
}

void installStandardFakePlugins(const std::string& root)
{
    installFakePlugins(root, {
                                 {"Input", "ScriptedInput", {"scripted://"}, {"*"}, {"Recording"}},
                                 {"Input", "Refuse7", {"refuse://"}, {"*"}, {}},
                                 {"Input", "Refuse9", {"refuse://"}, {"*"}, {}},
                                 {"Transcoder", "FakeDemuxer", {}, {}, {"demuxer"}, {"*"}, {"raw"}},
                                 {"Transcoder", "FakeDecoder", {}, {}, {"decoder"}, {"fake"}, {"raw"}},
                             });
}

void setRank(const std::string& kind, const std::string& name, unsigned rank)
{
    writeRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivStreamer\\" + utf8ToWide(kind), utf8ToWide(name), rank);
}

int fakeCounter(const std::string& root, const char* symbol)
{
    const std::string path = root + "/Plugins/Fake/fakepipeline.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return -1;
    auto counter = reinterpret_cast<int (*)()>(dlsym(module, symbol));
    const int value = counter ? counter() : -1;
    dlclose(module);
    return value;
}

void RecordingOutput::write(SamplePacket* packet)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back({packet->getType(), packet->getTime(), std::chrono::steady_clock::now(), packet->getSize()});
    }
    packet->release();
    m_arrived.notify_all();
}

bool RecordingOutput::waitFor(PACKETTYPE type, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const Seen& s : m_seen)
            if (s.type == type)
                return true;
        return false;
    });
}

bool RecordingOutput::waitForCount(std::size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_seen.size() >= count; });
}

std::vector<RecordingOutput::Seen> RecordingOutput::seen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

} // namespace kiv::streamer::test
