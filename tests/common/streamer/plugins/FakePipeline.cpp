// The plug-ins of the stream decoder tests, one module:
// - "ScriptedInput" (and any name starting with "Scripted"): an input whose
//   URL query says what it plays, e.g. "scripted://x?times=0,4000000" or
//   "scripted://x?frames=500&step=40". Keys: times (microseconds, one frame
//   each), frames and step (milliseconds; steady frames), kind (video or
//   audio), codec (the codec of that part: raw or fake), container (1: a
//   muxed stream of type 1), size (bytes a frame), seekable (0: seeks are
//   refused with 2), delay (milliseconds before each frame), openDelay
//   (milliseconds open waits; a stop ends it with a refusal), change (a
//   STREAM_CHANGED packet after that many frames), fail (open refuses with
//   that code), single (1: a single-instance input), format (container
//   format, default "mpegts").
// - "Refuse<N>": an input that refuses every medium with code N.
// - "FakeRefusing": a transcoder whose init fails with -1.
// - "FakeDemuxer" and "FakeDecoder": transcoders that pass each packet on
//   unchanged but as raw video (the demuxer turns muxed packets into video).
// The module counts frames handed out and given back, and live instances.

#include "kiv/streamer/InputPluginBase.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include "kiv/foundation/SamplePacket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace kiv::streamer;

namespace {

// These two counters follow ScriptedInput frames alone; the packets PassTranscoder lends out are
// not counted. They match once each frame handed out has come back through freeFrame. They are
// atomic because the exported getters read them without taking a plug-in's lock.
std::atomic<int> g_framesOut{0};
std::atomic<int> g_framesFreed{0};
std::atomic<int> g_instances{0};
// Counts calls of open, refused ones included, so a test can tell a retry from a single attempt.
std::atomic<int> g_opens{0};

// Splits the part after the first '?' into key and value, without any percent decoding.
// "x?size=5&kind=audio" gives size -> "5" and kind -> "audio". A part without '=' is skipped, a
// repeated key keeps its last value, and a value may itself contain '='.
std::map<std::string, std::string> queryOf(const std::string& url)
{
    std::map<std::string, std::string> query;
    const std::size_t mark = url.find('?');
    // Without this return, npos + 1 would wrap to 0 and the whole URL would be parsed as a query.
    if (mark == std::string::npos)
        return query;
    std::size_t at = mark + 1;
    while (at <= url.size()) {
        std::size_t end = url.find('&', at);
        if (end == std::string::npos)
            end = url.size();
        const std::string pair = url.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos)
            query[pair.substr(0, equals)] = pair.substr(equals + 1);
        // For the last pair end is url.size(), so at becomes size + 1 and the loop ends.
        at = end + 1;
    }
    return query;
}

// The fallback stands in for a missing key only. A key that is present but empty or not numeric
// gives 0, since that is what strtoll returns for it.
long long number(const std::map<std::string, std::string>& query, const char* key, long long fallback)
{
    const auto found = query.find(key);
    return found == query.end() ? fallback : std::strtoll(found->second.c_str(), nullptr, 10);
}

std::string text(const std::map<std::string, std::string>& query, const char* key, const char* fallback)
{
    const auto found = query.find(key);
    return found == query.end() ? fallback : found->second;
}

// Sets the same type, codec and pixel format that ScriptedInput::describe gives for an uncontained
// raw video part; width, height and frame rate are left as the caller had them.
void describeRaw(OutputStreamDescription* description)
{
    description->setType(0);
    description->getVideoDescription()->setCodec("raw");
    description->getVideoDescription()->setPixelFormat(4);
}

// Base class that ties g_instances to the lifetime of a plug-in, whichever class it is. It is
// inherited privately and its destructor is not virtual, so objects must be deleted through their
// plug-in interface, not through Counted.
class Counted {
public:
    Counted() { ++g_instances; }
    ~Counted() { --g_instances; }
};

// Plays a list of frame times built by open. m_next walks through m_times, and a single mutex
// guards the script and the stop flag, so a stop from another thread can cut short a wait in open
// or readFrame.
class ScriptedInput : public InputPluginBase, Counted {
public:
    explicit ScriptedInput(int refusal) : m_refusal(refusal) {}

    void getOutputStreamDescription(OutputStreamDescription* description) override { describe(description); }
    void getInputStreamDescription(OutputStreamDescription* description) override { describe(description); }

    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up the mutex, which lets stop get in, set m_stopped and end the delay
        // early. The delay also comes before a STREAM_CHANGED packet and before the final false.
        if (m_delayMs > 0)
            m_wake.wait_for(lock, std::chrono::milliseconds(m_delayMs), [this] { return m_stopped; });
        if (m_stopped || m_next >= m_times.size())
            return false;
        // With change=3 the frames 0, 1 and 2 go out first, then this packet once, then frame 3.
        // m_changed stays set across seeks, so a replay does not repeat it. If the script has no
        // frame after that count, the end check above returns first and no packet is sent.
        if (m_changeAfter > 0 && m_next == static_cast<std::size_t>(m_changeAfter) && !m_changed) {
            m_changed = true;
            type = STREAM_CHANGED;
            // No buffer goes with this packet and g_framesOut is not raised; freeFrame ignores
            // null data, so the two counters still agree if it is handed back.
            data = nullptr;
            size = 0;
            time = 0;
            return true;
        }
        type = m_container ? MUXED : (m_audio ? AUDIO : VIDEO);
        size = m_frameSize;
        data = new unsigned char[size > 0 ? size : 1];
        time = m_times[m_next++];
        // Each frame claims 40 ms in microseconds, whatever the step or the gaps between the
        // listed times.
        duration = 40000;
        context = this;
        flag = false;
        ++g_framesOut;
        // The event is raised while the last frame is being returned, so the receiver hears of the
        // end before it has that frame. It comes again after a rewind and replay. The callback
        // runs with m_mutex held and must not call back into methods here that lock it.
        if (m_next == m_times.size() && m_callback)
            m_callback(InputEvent::END_OF_FILE_RECEIVED, 0, 0, m_user);
        return true;
    }
    void freeFrame(unsigned char* data, void*) override
    {
        if (data) {
            delete[] data;
            ++g_framesFreed;
        }
    }

    bool open(const MediumDescription* constMedium, Error* error) override
    {
        ++g_opens;
        auto* medium = const_cast<MediumDescription*>(constMedium);
        // A refusal fixed by the factory wins over the URL, which is not even parsed then.
        if (m_refusal != 0) {
            error->setCode(m_refusal);
            error->setMessage(("refused with " + std::to_string(m_refusal)).c_str());
            return false;
        }
        const auto query = queryOf(medium->getUrl());
        if (const long long code = number(query, "fail", 0)) {
            error->setCode(static_cast<int>(code));
            error->setMessage("scripted refusal");
            return false;
        }
        if (const long long wait = number(query, "openDelay", 0)) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate is checked before waiting, so a stop that came earlier refuses at
            // once; otherwise the full delay passes and open carries on. The lock is dropped at
            // the end of this block and taken again below to fill in the script.
            m_wake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return m_stopped; });
            if (m_stopped) {
                error->setCode(5);
                error->setMessage("stopped while opening");
                return false;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string times = text(query, "times", "");
        // An empty "times=" counts as absent and falls through to steady frames.
        if (!times.empty()) {
            // For "0,4000000" the first pass stores 0 and moves to index 2; the second finds no
            // comma, stores 4000000 and moves past the end. A trailing comma adds no frame.
            for (std::size_t at = 0; at < times.size();) {
                std::size_t comma = times.find(',', at);
                if (comma == std::string::npos)
                    comma = times.size();
                m_times.push_back(std::strtoull(times.substr(at, comma - at).c_str(), nullptr, 10));
                at = comma + 1;
            }
        } else {
            const long long frames = number(query, "frames", 10);
            const long long step = number(query, "step", 40);
            for (long long i = 0; i < frames; ++i)
                m_times.push_back(static_cast<uint64_t>(i * step * 1000));
        }
        m_audio = text(query, "kind", "video") == "audio";
        m_codec = text(query, "codec", "raw");
        m_format = text(query, "format", "mpegts");
        m_container = number(query, "container", 0) == 1;
        m_frameSize = static_cast<unsigned>(number(query, "size", 100));
        m_seekable = number(query, "seekable", 1) != 0;
        m_delayMs = number(query, "delay", 0);
        m_changeAfter = number(query, "change", 0);
        m_single = number(query, "single", 0) == 1;
        return true;
    }
    bool updateMedium(const MediumDescription*, Error*) override { return true; }
    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
        return true;
    }
    bool stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_wake.notify_all();
        return true;
    }
    PluginErrorCodes getPosition(uint64_t& position) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reports the time of the next frame in milliseconds, so 120000 gives 120. Once the last
        // frame has been handed out there is no next one and the answer is 0.
        position = m_next < m_times.size() ? m_times[m_next] / 1000 : 0;
        return PLUGIN_OK;
    }
    // The requested time is ignored: a seek that is allowed goes back to the first frame. Byte
    // seeks and resets end up here too, so seekable=0 refuses all three alike.
    PluginErrorCodes setTimePosition(uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_seekable)
            return PLUGIN_NOT_AVAILABLE;
        m_next = 0;
        return PLUGIN_OK;
    }
    PluginErrorCodes setBytePosition(uint64_t offset) override { return setTimePosition(offset); }
    PluginErrorCodes resetPosition(uint64_t time) override { return setTimePosition(time); }
    bool isSingleInstance() override { return m_single; }
    void getMediumDescription(MediumDescription* description) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        description->setSeekable(m_seekable);
        // The last frame's start in milliseconds plus its 40 ms length; the default script gives
        // 360 + 40 = 400.
        description->setDuration(m_times.empty() ? 0 : m_times.back() / 1000 + 40);
    }
    bool skipAudioDecoding() override { return true; }
    bool skipVideoDecoding() override { return true; }
    bool setVideoDecodingMode(DecodingMode::DecodingMode) override { return true; }
    void setInputEventCallback(InputEventCallback callback, void* user) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callback = callback;
        m_user = user;
    }

private:
    // Shared by the input and output descriptions, which are therefore identical. It takes the
    // lock itself because open writes these fields under it. The part that is not played gets the
    // codec "none".
    void describe(OutputStreamDescription* description)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        description->setType(m_container ? 1 : 0);
        description->setFormat(m_format.c_str());
        VideoPacketDescription* video = description->getVideoDescription();
        AudioPacketDescription* audio = description->getAudioDescription();
        if (m_audio) {
            video->setCodec("none");
            audio->setCodec(m_codec.c_str());
            audio->setSampleRate(44100);
            audio->setChannels(2);
            audio->setCompression(0);
            audio->setBitrate(128000);
        } else {
            audio->setCodec("none");
            video->setCodec(m_codec.c_str());
            video->setPixelFormat(4);
            video->setWidth(640);
            video->setHeight(360);
            video->setFrameRate(25.0);
            video->setBitrate(1000000);
        }
    }

    const int m_refusal;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Frame start times in microseconds, in playing order.
    std::vector<uint64_t> m_times;
    // Index of the next frame to hand out; it equals m_times.size() at the end of the script.
    std::size_t m_next{0};
    bool m_audio{false};
    bool m_container{false};
    bool m_seekable{true};
    bool m_single{false};
    // Starts false, so frames can be read after open even without a start.
    bool m_stopped{false};
    bool m_changed{false};
    long long m_delayMs{0};
    long long m_changeAfter{0};
    unsigned m_frameSize{100};
    std::string m_codec{"raw"};
    std::string m_format{"mpegts"};
    InputEventCallback m_callback{nullptr};
    void* m_user{nullptr};
};

/// Passes each packet on, as raw video; its frames are the packets written in.
class PassTranscoder : public TranscoderPluginInterface, Counted {
public:
    // A refusing instance is still created normally; the failure shows up only when init is
    // called.
    explicit PassTranscoder(bool refuseInit = false) : m_refuseInit(refuseInit) {}
    ~PassTranscoder() override { drop(); }
    void getOutputStreamDescription(OutputStreamDescription* description) override { describeRaw(description); }
    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override
    {
        // Nothing is copied: data points into the packet, and the packet travels as context until
        // freeFrame releases it. The data must not be used after that.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Bounded: a stop or a packet ends the wait; the wait itself is short.
        while (!m_stopped && m_packets.empty())
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
        if (m_stopped)
            return false;
        SamplePacket* packet = m_packets.front();
        m_packets.pop_front();
        type = packet->getType() == MUXED ? VIDEO : packet->getType();
        data = packet->getData();
        size = packet->getSize();
        time = packet->getTime();
        duration = packet->getDuration();
        flag = packet->getFlag();
        context = packet;
        return true;
    }
    // Ends the loan made by readFrame. The packet owns the bytes, so they are not deleted here.
    void freeFrame(unsigned char*, void* context) override
    {
        if (context)
            static_cast<SamplePacket*>(context)->release();
    }
    void write(SamplePacket* packet) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // write takes over the caller's reference. Each packet is released once: here when
        // stopped, in drop when still queued, or in freeFrame after being read.
        if (m_stopped) {
            packet->release();
            return;
        }
        m_packets.push_back(packet);
        m_wake.notify_all();
    }
    // Discards what is queued but leaves the running state alone; packets already read stay valid
    // until freeFrame.
    void resetPosition(uint64_t) override { drop(); }
    PluginErrorCodes init(const MediumDescription*, const InputStreamDescription*, const RequestedStreamDescription*,
                          const MapGeneric*) override
    {
        return m_refuseInit ? PLUGIN_FAILED : PLUGIN_OK;
    }
    bool close() override { return stop(); }
    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
        return true;
    }
    bool stop() override
    {
        {
            // The lock has its own block because drop locks the same non-recursive mutex and would
            // deadlock inside it. With m_stopped set first, a late write cannot refill the queue
            // after the drop.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_wake.notify_all();
        }
        drop();
        return true;
    }

private:
    void drop()
    {
        std::deque<SamplePacket*> packets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Swapping the queue out keeps the lock short and lets the packets be released without
            // holding it.
            packets.swap(m_packets);
        }
        for (SamplePacket* packet : packets)
            packet->release();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<SamplePacket*> m_packets;
    // Starts true, unlike the input's flag: until start is called, written packets are released
    // and readFrame returns false.
    bool m_stopped{true};
    const bool m_refuseInit;
};

// A name shorter than the prefix does not match, as the comparison stops at its terminator.
bool startsWith(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

} // namespace

extern "C" {

__attribute__((visibility("default"))) int FakeFramesOut() { return g_framesOut.load(); }
__attribute__((visibility("default"))) int FakeFramesFreed() { return g_framesFreed.load(); }
__attribute__((visibility("default"))) int FakeLiveInstances() { return g_instances.load(); }
__attribute__((visibility("default"))) int FakeOpens() { return g_opens.load(); }

// Returns a new object that the caller has to delete, or null for an unknown name.
__attribute__((visibility("default"))) InputPluginInterface* InputPluginFactory(const char* name)
{
    if (!name)
        return nullptr;
    if (startsWith(name, "Scripted"))
        return new ScriptedInput(0);
    if (startsWith(name, "Refuse"))
        return new ScriptedInput(std::atoi(name + 6));
    return nullptr;
}

__attribute__((visibility("default"))) TranscoderPluginInterface* TranscoderPluginFactory(const char* name)
{
    // Transcoder names must match exactly, whereas input names are matched by prefix.
    if (name && (std::strcmp(name, "FakeDemuxer") == 0 || std::strcmp(name, "FakeDecoder") == 0))
        return new PassTranscoder();
    if (name && std::strcmp(name, "FakeRefusing") == 0)
        return new PassTranscoder(true);
    return nullptr;
}
}
