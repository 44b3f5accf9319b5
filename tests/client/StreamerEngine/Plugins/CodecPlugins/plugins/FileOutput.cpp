// An output plug-in for the engine chain test: the container bytes it
// receives go to the file named by the option "testOutput", and the letter
// of every packet type to that name + ".types".
#include "kiv/foundation/SamplePacket.h"
#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/OutputPluginInterface.h"

#include <cstdio>
#include <mutex>
#include <string>

using namespace kiv::streamer;

namespace {

// Records what an engine sends to its output in two files, so that another process can watch the
// stream while it runs. OutputPluginFactory hands out the object, init opens both files, and write
// then appends to them until close or the destructor shuts them. One mutex guards the two handles,
// because write may run on another thread than init and close. After close the handles are null,
// so a late write records nothing but still releases its packet.
class FileOutput : public OutputPluginInterface {
public:
    ~FileOutput() override { close(); }
    PluginErrorCodes init(int, StreamerEngine*, const MediumDescription*, const InputStreamDescription*,
                          const RequestedStreamDescription*, const MapGeneric* options) override
    {
        const char* path = options ? const_cast<MapGeneric*>(options)->getValue("testOutput") : nullptr;
        if (!path || !*path)
            return PLUGIN_FAILED;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data = std::fopen(path, "wb");
        m_types = std::fopen((std::string(path) + ".types").c_str(), "wb");
        // If just one of the two files opens, init fails and the other handle stays open until
        // close or the destructor.
        return m_data && m_types ? PLUGIN_OK : PLUGIN_FAILED;
    }
    bool close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_data)
            std::fclose(m_data);
        if (m_types)
            std::fclose(m_types);
        m_data = m_types = nullptr;
        return true;
    }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool abort() override { return true; }
    int getPort() override { return 0; }
    void write(SamplePacket* packet) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            static const char kLetters[] = "AVEMS";
            const int type = packet->getType();
            if (m_types) {
                // The numeric packet type is the index into the letters, so their order must
                // follow PACKETTYPE; a value outside 0 to 4 gives '?'.
                std::fputc(type >= 0 && type < 5 ? kLetters[type] : '?', m_types);
                // Flushed after each letter, so that a reader polling the file sees the end of the
                // stream while this process still has it open.
                std::fflush(m_types);
            }
            if (m_data && type == MUXED && packet->getData()) {
                std::fwrite(packet->getData(), 1, packet->getSize(), m_data);
                std::fflush(m_data);
            }
        }
        // Released for every type, written or not, and outside the lock.
        packet->release();
    }
    void resetPosition(uint64_t) override {}

private:
    std::mutex m_mutex;
    FILE* m_data{nullptr};
    FILE* m_types{nullptr};
};

} // namespace

extern "C" __attribute__((visibility("default"))) OutputPluginInterface* OutputPluginFactory(const char*)
{
    return new FileOutput();
}
