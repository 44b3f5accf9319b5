// The plug-ins of the engine tests, one module, chosen by name:
// - "RawInput": reads YUYV422 pictures from a file, URL
//   "rawvideo:///path?w=320&h=240&fps=25[&seekable=0][&fail=CODE]", with
//   "&pcm=/path[&rate=44100&ch=2]" 40 ms of S16 PCM before each picture;
//   "fail" refuses the open with that code and an empty message.
// - "ErrorCaption": serves "kiverror://" media with one black picture of
//   320x240, so an error medium plays.
// - "FakeRescale": crops or pads each YUYV422 picture to the requested size
//   (black borders right and below), and so does "FakeCrop"; "FakeOverlay" and
//   "FakeResampler" pass packets on; "FakeBuffering" holds each packet until
//   the next one comes; "FakeSlowRescale" is FakeRescale taking 20 ms a
//   picture (a stage busy when the stream is stopped).
// - "RecordingOutput": appends the bytes of every VIDEO packet to the file
//   named by the option "testOutput" and one letter per packet (V, A, E, M,
//   S) to "<file>.types"; it serves on port 4242. Option "testRefuse" = 1
//   refuses every init, "testRefuseDirect" = 1 an init for a source served
//   directly (metadata "streamDirectInput"); "testStall" = 1 makes write block until stop or
//   abort (an output that does not read); "testControl" = 1 pauses, resumes
//   and seeks the engine from a thread of its own while the stream runs.
// - "FakeEncoder" (found by its output capabilities) turns pictures into
//   video of codec "fakecodec"; "EncodedOutput" (the recording output under
//   another name) takes nothing else.

#include "kiv/streamer/InputPluginBase.h"
#include "kiv/streamer/OutputPluginInterface.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include "kiv/streamer/StreamerEngine.h"

#include "kiv/foundation/SamplePacket.h"

#include <atomic>
#include <thread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace kiv::streamer;

namespace {

// Splits the part after the first '?' at each '&' into keys and values. A piece without '=' is
// skipped, a repeated key keeps its last value, and nothing is percent-decoded. A URL without '?'
// gives an empty map.
std::map<std::string, std::string> queryOf(const std::string& url)
{
    std::map<std::string, std::string> query;
    const std::size_t mark = url.find('?');
    if (mark == std::string::npos)
        return query;
    std::size_t at = mark + 1;
    // The position may equal the length when the URL ends in '?' or '&'. substr() accepts that and
    // yields an empty piece, after which the loop ends.
    while (at <= url.size()) {
        std::size_t end = url.find('&', at);
        if (end == std::string::npos)
            end = url.size();
        const std::string pair = url.substr(at, end - at);
        // Only the first '=' separates, so a value may contain more of them: "pcm=/a=b" gives
        // "/a=b".
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos)
            query[pair.substr(0, equals)] = pair.substr(equals + 1);
        at = end + 1;
    }
    return query;
}

// The fallback stands in for a missing key only. A key whose text is not a number gives 0, as atoi
// does.
int number(const std::map<std::string, std::string>& q, const char* key, int fallback)
{
    const auto found = q.find(key);
    return found == q.end() ? fallback : std::atoi(found->second.c_str());
}

constexpr int kYuv422 = 5;

// Serves both the raw file and the caption picture, told apart by m_caption. open() fixes the
// geometry, start() lets readFrame() deliver, and the two counters m_index and m_audioNext yield
// all packet times. Those times are in microseconds, while the position methods work in
// milliseconds. m_mutex guards the counters, the stop flag and the reads from the files.
class RawInput : public InputPluginBase {
public:
    explicit RawInput(bool caption) : m_caption(caption) {}
    ~RawInput() override
    {
        if (m_file)
            std::fclose(m_file);
        if (m_pcm)
            std::fclose(m_pcm);
    }

    void getOutputStreamDescription(OutputStreamDescription* d) override { describe(d); }
    void getInputStreamDescription(OutputStreamDescription* d) override { describe(d); }

    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override
    {
        // The lock is held over the whole read, so a stop or a seek waits for the packet in
        // progress and never moves the file in the middle of a picture.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return false;
        // One chunk goes out ahead of each picture: at the start both counters are 0, so chunk 0
        // is sent and m_audioNext becomes 1, then picture 0 raises m_index to 1 and chunk 1 is
        // due. At 25 pictures a second both advance by 40 ms.
        if (m_pcm && m_audioNext <= m_index) {
            // 40 ms of S16 PCM before each picture, while the file lasts.
            const unsigned chunk = static_cast<unsigned>(m_rate / 25 * m_channels * 2);
            auto* samples = new unsigned char[chunk];
            if (std::fread(samples, 1, chunk, m_pcm) == chunk) {
                type = AUDIO;
                data = samples;
                size = chunk;
                duration = 40000;
                time = m_audioNext * 40000;
                ++m_audioNext;
                context = nullptr;
                flag = false;
                return true;
            }
            // A short read means the PCM has run out. The incomplete chunk is dropped and m_pcm
            // cleared, so this call and the later ones go straight on to the pictures.
            delete[] samples;
            std::fclose(m_pcm);
            m_pcm = nullptr;
        }
        // YUYV422 takes two bytes a pixel, so 320x240 needs 153600 bytes.
        const unsigned bytes = static_cast<unsigned>(m_width * m_height * 2);
        auto* frame = new unsigned char[bytes];
        if (m_caption) {
            // The caption has a single picture; the second call already reports the end.
            if (m_index >= 1) {
                delete[] frame;
                return endOnce(type, data, size, time);
            }
            // Luma 16 and chroma 128 are black in video-range YUYV.
            for (unsigned i = 0; i < bytes; i += 2) {
                frame[i] = 16;
                frame[i + 1] = 128;
            }
        } else if (!m_file || std::fread(frame, 1, bytes, m_file) != bytes) {
            // A missing file or an incomplete last picture counts as the end. The caller gets no
            // buffer when false is returned, so it is freed here.
            delete[] frame;
            return endOnce(type, data, size, time);
        }
        type = VIDEO;
        data = frame;
        size = bytes;
        // The division is between integers: 25 pictures a second give 40000 µs, 30 give 33333. The
        // time is a multiple of this rounded value, so picture 30 then starts at 999990.
        duration = static_cast<uint64_t>(1000000 / m_fps);
        time = m_index * duration;
        ++m_index;
        context = nullptr;
        flag = true;
        return true;
    }
    // Takes back the buffers that readFrame() allocated with new[]; ownership is with the caller
    // in between.
    void freeFrame(unsigned char* data, void*) override { delete[] data; }

    bool open(const MediumDescription* constMedium, Error* error) override
    {
        auto* medium = const_cast<MediumDescription*>(constMedium);
        const std::string url = medium->getUrl() ? medium->getUrl() : "";
        // The caption reads nothing from its URL and keeps the member defaults of 320x240 at 25
        // pictures a second.
        if (m_caption)
            return true;
        const auto q = queryOf(url);
        // Checked before any file is touched, so a refusing URL needs no existing file. A missing
        // "fail" and "fail=0" both mean no refusal.
        if (const int code = number(q, "fail", 0)) {
            error->setCode(code);
            error->setMessage("");
            return false;
        }
        m_width = number(q, "w", 320);
        m_height = number(q, "h", 240);
        m_fps = number(q, "fps", 25);
        m_seekable = number(q, "seekable", 1) != 0;
        const std::size_t start = url.find(":///") + 3;
        const std::string path = url.substr(start, url.find('?') - start);
        m_file = std::fopen(path.c_str(), "rb");
        const auto pcm = q.find("pcm");
        if (pcm != q.end()) {
            m_pcm = std::fopen(pcm->second.c_str(), "rb");
            m_rate = number(q, "rate", 44100);
            m_channels = number(q, "ch", 2);
            // A PCM file that cannot be opened is no error: the input then plays as video only.
            m_hasAudio = m_pcm != nullptr;
        }
        if (!m_file) {
            error->setCode(404);
            error->setMessage(("cannot read " + path).c_str());
            return false;
        }
        return true;
    }
    bool updateMedium(const MediumDescription*, Error*) override { return true; }
    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
        return true;
    }
    // Only the flag changes. Files and counters stay as they are, so a later start() goes on with
    // the next picture.
    bool stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        return true;
    }
    PluginErrorCodes getPosition(uint64_t& position) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The position is that of the next picture to be read: after 50 pictures at 25 a second it
        // is 2000 ms.
        position = m_index * 1000 / m_fps;
        return PLUGIN_OK;
    }
    PluginErrorCodes setTimePosition(uint64_t ms) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_seekable || !m_file)
            return PLUGIN_NOT_AVAILABLE;
        // Multiplying first keeps the precision, and the division rounds down to a whole picture:
        // 1990 ms at 25 a second gives picture 49. The file offset follows from the index, as all
        // pictures have the same size.
        m_index = ms * m_fps / 1000;
        std::fseek(m_file, static_cast<long>(m_index * m_width * m_height * 2), SEEK_SET);
        return PLUGIN_OK;
    }
    PluginErrorCodes resetPosition(uint64_t) override { return PLUGIN_OK; }
    void getMediumDescription(MediumDescription* d) override
    {
        d->setSeekable(m_seekable);
        // A fixed value, not worked out from the length of the file.
        d->setDuration(5000);
    }
    bool skipAudioDecoding() override { return true; }
    bool skipVideoDecoding() override { return true; }
    bool setVideoDecodingMode(DecodingMode::DecodingMode) override { return true; }
    // Stores the pair without taking the lock, so it has to be set before reading begins.
    void setInputEventCallback(InputEventCallback callback, void* user) override
    {
        m_callback = callback;
        m_user = user;
    }

private:
    // Sends the end event at most once in the life of the object, also when reading goes on after
    // a seek back. Without a callback m_ended stays false, so one set later can still be told. The
    // callback runs while readFrame() holds m_mutex, so it must not call start(), stop() or the
    // position methods from the same thread. The packet arguments are left untouched.
    bool endOnce(PACKETTYPE&, unsigned char*&, unsigned int&, uint64_t&)
    {
        if (!m_ended && m_callback) {
            m_ended = true;
            m_callback(InputEvent::END_OF_FILE_RECEIVED, 0, 0, m_user);
        }
        return false;
    }
    void describe(OutputStreamDescription* d)
    {
        d->setType(0);
        d->setFormat("rawvideo");
        AudioPacketDescription* a = d->getAudioDescription();
        // Asks m_hasAudio and not m_pcm, which becomes null when the PCM runs out; the description
        // must not change in mid-stream.
        if (m_hasAudio) {
            a->setCodec("raw");
            a->setCompression(0);
            a->setSampleRate(m_rate);
            a->setChannels(m_channels);
            a->setBitsPerSample(16);
        } else {
            a->setCodec("none");
        }
        VideoPacketDescription* v = d->getVideoDescription();
        v->setCodec("raw");
        v->setPixelFormat(kYuv422);
        v->setWidth(m_width);
        v->setHeight(m_height);
        v->setFrameRate(m_fps);
    }

    bool m_caption;
    std::mutex m_mutex;
    FILE* m_file{nullptr};
    FILE* m_pcm{nullptr};
    bool m_hasAudio{false};
    int m_rate{44100};
    int m_channels{2};
    // Number of the next PCM chunk; times 40000 it gives the chunk's start in microseconds.
    uint64_t m_audioNext{0};
    int m_width{320};
    int m_height{240};
    int m_fps{25};
    bool m_seekable{true};
    bool m_stopped{true};
    bool m_ended{false};
    // Number of the next picture, and so the count of pictures read since the start of the file.
    uint64_t m_index{0};
    InputEventCallback m_callback{nullptr};
    void* m_user{nullptr};
};

// One queued packet with its own copy of the bytes. The struct does not free them: whoever takes
// it from the queue hands the buffer on to be released by freeFrame(), and the destructors of the
// transcoders free what is still queued.
struct Frame {
    PACKETTYPE type;
    unsigned char* data;
    unsigned size;
    uint64_t time;
    uint64_t duration;
};

// write() turns a packet into a Frame at once and queues it, and readFrame() hands the queue out
// in order. One class covers cropping, passing on and buffering through its constructor arguments.
// m_mutex guards the queue alone, so the copying and the delay do not hold up a reader.
class FakeTranscoder : public TranscoderPluginInterface {
public:
    FakeTranscoder(bool rescale, bool buffering, int delayMs = 0)
        : m_rescale(rescale), m_buffering(buffering), m_delayMs(delayMs)
    {
    }
    ~FakeTranscoder() override
    {
        for (Frame& f : m_frames)
            delete[] f.data;
    }
    PluginErrorCodes init(const MediumDescription*, const InputStreamDescription* input,
                          const RequestedStreamDescription* requested, const MapGeneric*) override
    {
        auto* in = const_cast<InputStreamDescription*>(input);
        // Only the pointer is kept and getOutputStreamDescription() reads through it later, so the
        // requested description must outlive this object and init() must come first.
        m_requested = const_cast<RequestedStreamDescription*>(requested);
        m_inW = in->getVideoDescription()->getWidth();
        m_inH = in->getVideoDescription()->getHeight();
        m_outW = m_requested->getVideoDescription()->getWidth();
        m_outH = m_requested->getVideoDescription()->getHeight();
        return PLUGIN_OK;
    }
    bool close() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    // Answers with what was requested, whether or not the pictures are really changed by this
    // variant.
    void getOutputStreamDescription(OutputStreamDescription* out) override
    {
        out->setType(m_requested->getType());
        VideoPacketDescription* from = m_requested->getVideoDescription();
        VideoPacketDescription* to = out->getVideoDescription();
        to->setCodec(from->getCodec());
        to->setWidth(from->getWidth());
        to->setHeight(from->getHeight());
        to->setPixelFormat(from->getPixelFormat());
        to->setFrameRate(from->getFrameRate());
        AudioPacketDescription* a = m_requested->getAudioDescription();
        AudioPacketDescription* b = out->getAudioDescription();
        b->setCodec(a->getCodec());
        b->setCompression(a->getCompression());
        b->setSampleRate(a->getSampleRate());
        b->setChannels(a->getChannels());
        b->setBitsPerSample(a->getBitsPerSample());
    }
    void write(SamplePacket* packet) override
    {
        // The delay comes before the lock, so packets already queued can still be read during it.
        if (m_delayMs > 0 && packet->getType() == VIDEO)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        Frame f{packet->getType(), nullptr, 0, packet->getTime(), packet->getDuration()};
        // Other packet types, and pictures without a requested size, take the plain copy below.
        if (m_rescale && packet->getType() == VIDEO && m_outW > 0 && m_outH > 0) {
            f.size = static_cast<unsigned>(m_outW * m_outH * 2);
            f.data = new unsigned char[f.size];
            // The whole target is painted black first; whatever the source does not cover then
            // remains as the border.
            for (unsigned i = 0; i < f.size; i += 2) {
                f.data[i] = 16;
                f.data[i + 1] = 128;
            }
            // The overlap of both pictures is copied from the top left corner. 640x480 into
            // 320x240 keeps 240 rows of 640 bytes; 320x180 into 320x240 copies 180 rows and leaves
            // 60 black ones below.
            const int rows = m_inH < m_outH ? m_inH : m_outH;
            const int rowBytes = (m_inW < m_outW ? m_inW : m_outW) * 2;
            // A packet shorter than a full input picture is not copied at all and comes out black,
            // so the copy never reads past its data. Each side advances by its own row length.
            for (int y = 0; y < rows && packet->getSize() >= static_cast<unsigned>(m_inW * m_inH * 2); ++y)
                std::memcpy(f.data + y * m_outW * 2, packet->getData() + y * m_inW * 2, rowBytes);
        } else {
            f.size = packet->getSize();
            // At least one byte is allocated, so an empty packet, such as an end mark, still has a
            // buffer of its own.
            f.data = new unsigned char[f.size ? f.size : 1];
            if (f.size)
                std::memcpy(f.data, packet->getData(), f.size);
        }
        // The data has been copied by now; the packet must not be used after this.
        packet->release();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(f);
    }
    void resetPosition(uint64_t) override {}
    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With buffering, a packet leaves only when another is queued behind it: after A nothing
        // comes, after B comes A. The last one stays until the destructor frees it.
        if (m_frames.empty() || (m_buffering && m_frames.size() < 2))
            return false;
        const Frame f = m_frames.front();
        m_frames.pop_front();
        type = f.type;
        data = f.data;
        size = f.size;
        time = f.time;
        duration = f.duration;
        context = nullptr;
        flag = false;
        return true;
    }
    void freeFrame(unsigned char* data, void*) override { delete[] data; }

private:
    bool m_rescale;
    bool m_buffering;
    int m_delayMs;
    RequestedStreamDescription* m_requested{nullptr};
    int m_inW{0}, m_inH{0}, m_outW{0}, m_outH{0};
    std::mutex m_mutex;
    std::deque<Frame> m_frames;
};

/// An encoder: packets out as video of codec "fakecodec"; readFrame waits
/// for a frame (as a real encoder does) and fails once stopped.
class FakeEncoder : public TranscoderPluginInterface {
public:
    ~FakeEncoder() override
    {
        for (Frame& f : m_frames)
            delete[] f.data;
    }
    PluginErrorCodes init(const MediumDescription*, const InputStreamDescription*,
                          const RequestedStreamDescription* requested, const MapGeneric*) override
    {
        m_requested = const_cast<RequestedStreamDescription*>(requested);
        return PLUGIN_OK;
    }
    bool close() override { return true; }
    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
        return true;
    }
    // The flag is set under the lock and the waiters are woken, so a readFrame() that waits for a
    // frame returns without sitting out its time limit.
    bool stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_wake.notify_all();
        return true;
    }
    void getOutputStreamDescription(OutputStreamDescription* out) override
    {
        out->setType(0);
        out->setFormat(m_requested->getFormat());
        out->getAudioDescription()->setCodec("none");
        VideoPacketDescription* v = out->getVideoDescription();
        // The codec is fixed whatever was requested, while the size and the format are those of
        // the request.
        v->setCodec("fakecodec");
        v->setWidth(m_requested->getVideoDescription()->getWidth());
        v->setHeight(m_requested->getVideoDescription()->getHeight());
    }
    // Nothing is compressed: the bytes are copied as they are and only the description and the
    // packet type change.
    void write(SamplePacket* packet) override
    {
        Frame f{packet->getType(), nullptr, packet->getSize(), packet->getTime(), packet->getDuration()};
        f.data = new unsigned char[f.size ? f.size : 1];
        if (f.size)
            std::memcpy(f.data, packet->getData(), f.size);
        packet->release();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(f);
        m_wake.notify_all();
    }
    void resetPosition(uint64_t) override {}
    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for a frame or a stop, at most five seconds. Only an empty queue makes the call
        // fail, so frames queued before stop() are still handed out after it.
        m_wake.wait_for(lock, std::chrono::seconds(5), [this] { return m_stopped || !m_frames.empty(); });
        if (m_frames.empty())
            return false;
        const Frame f = m_frames.front();
        m_frames.pop_front();
        // The end mark keeps its type, so the end of the stream gets through; everything else,
        // audio included, leaves as video.
        type = f.type == END ? END : VIDEO;
        data = f.data;
        size = f.size;
        time = f.time;
        duration = f.duration;
        context = nullptr;
        flag = false;
        return true;
    }
    void freeFrame(unsigned char* data, void*) override { delete[] data; }

private:
    RequestedStreamDescription* m_requested{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // True until start(), so an early readFrame() on an empty queue returns at once.
    bool m_stopped{true};
    std::deque<Frame> m_frames;
};

// init() reads the test options and opens the files, write() records, and stop(), abort() and the
// destructor all end in halt(). m_mutex guards the files and m_stopped; m_quit is atomic because
// the control thread checks it without the lock.
class RecordingOutput : public OutputPluginInterface {
public:
    ~RecordingOutput() override
    {
        // The control thread is ended first, as it uses the members and a std::thread destroyed
        // while joinable terminates the process.
        halt();
        closeFiles();
    }
    PluginErrorCodes init(int, StreamerEngine* engine, const MediumDescription* constMedium, const InputStreamDescription*,
                          const RequestedStreamDescription*, const MapGeneric* constOptions) override
    {
        auto* options = const_cast<MapGeneric*>(constOptions);
        const char* refuse = options ? options->getValue("testRefuse") : nullptr;
        // Both refusals come before the files are opened, so a refused init leaves no trace in the
        // recording.
        if (refuse && std::string(refuse) == "1")
            return PLUGIN_FAILED;
        // An output that cannot serve the source itself.
        const char* refuseDirect = options ? options->getValue("testRefuseDirect") : nullptr;
        auto* medium = const_cast<MediumDescription*>(constMedium);
        const char* direct = medium && medium->getMetadata() ? medium->getMetadata()->getValue("streamDirectInput")
                                                             : nullptr;
        // An empty metadata value counts as not served directly.
        if (refuseDirect && std::string(refuseDirect) == "1" && direct && *direct)
            return PLUGIN_FAILED;
        const char* control = options ? options->getValue("testControl") : nullptr;
        m_control = control && std::string(control) == "1";
        m_engine = engine;
        const char* stall = options ? options->getValue("testStall") : nullptr;
        m_stall = stall && std::string(stall) == "1";
        const char* path = options ? options->getValue("testOutput") : nullptr;
        if (path && *path) {
            // Opened for appending, so a further output on the same path continues the recording
            // instead of replacing it. A test that wants only its own bytes needs a fresh path.
            m_data = std::fopen(path, "ab");
            m_types = std::fopen((std::string(path) + ".types").c_str(), "ab");
        }
        return PLUGIN_OK;
    }
    bool close() override
    {
        closeFiles();
        return true;
    }
    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
        // A second start() while the thread object is still joinable does not launch another one.
        if (m_control && m_engine && !m_controller.joinable()) {
            // A player that seeks, pauses and resumes while the stream runs,
            // from a thread of the output's own.
            m_controller = std::thread([this] {
                // At most 50 rounds, with the stop request checked once per round, so halt() waits
                // for the round in progress. The engine is called without m_mutex held, which lets
                // write() go on meanwhile.
                for (int i = 0; i < 50 && !m_quit; ++i) {
                    m_engine->pause();
                    m_engine->resume();
                    m_engine->seek(0);
                    uint64_t position = 0;
                    m_engine->getPosition(position);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        return true;
    }
    bool stop() override { return halt(); }
    bool abort() override { return halt(); }
    int getPort() override { return 4242; }
    void write(SamplePacket* packet) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait gives up the mutex, so halt() can take it and set the flag. The held packet
            // is still recorded afterwards.
            if (m_stall)
                m_wake.wait(lock, [this] { return m_stopped; });
            static const char kLetters[] = "AVEMS"; // by PACKETTYPE
            const int type = packet->getType();
            // Each packet leaves one letter, with '?' for a type outside the table; payload is
            // stored for video only.
            if (m_types)
                std::fputc(type >= 0 && type < 5 ? kLetters[type] : '?', m_types);
            if (m_data && type == VIDEO && packet->getSize())
                std::fwrite(packet->getData(), 1, packet->getSize(), m_data);
            // The tests read the files while the stream runs.
            if (m_data)
                std::fflush(m_data);
            // Flushed after the pictures, so a reader that finds 'E' here, as engine_cli does by
            // polling, can already read all pictures before it.
            if (m_types)
                std::fflush(m_types);
        }
        packet->release();
    }
    void resetPosition(uint64_t) override {}

private:
    // May be called repeatedly and from several places: the flags just stay set, and a thread
    // already joined is not joinable again.
    bool halt()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_wake.notify_all();
        }
        // Set and joined outside the lock, so that a thread needing m_mutex can finish while this
        // one waits.
        m_quit = true;
        // An engine call made by the control thread may lead back here. A thread cannot join
        // itself, so the join is then left to a later call from another thread.
        if (m_controller.joinable() && m_controller.get_id() != std::this_thread::get_id())
            m_controller.join();
        return true;
    }
    void closeFiles()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_data)
            std::fclose(m_data);
        if (m_types)
            std::fclose(m_types);
        // Cleared so that a second close does nothing and a late write() skips the files.
        m_data = m_types = nullptr;
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped{true};
    bool m_stall{false};
    bool m_control{false};
    StreamerEngine* m_engine{nullptr};
    std::atomic<bool> m_quit{false};
    std::thread m_controller;
    FILE* m_data{nullptr};
    FILE* m_types{nullptr};
};

} // namespace

extern "C" {

// Exported with C linkage, so the plain name can be looked up in the module. An unknown or null
// name gives null, as in the other two factories.
__attribute__((visibility("default"))) InputPluginInterface* InputPluginFactory(const char* name)
{
    if (name && std::strcmp(name, "RawInput") == 0)
        return new RawInput(false);
    if (name && std::strcmp(name, "ErrorCaption") == 0)
        return new RawInput(true);
    return nullptr;
}

__attribute__((visibility("default"))) TranscoderPluginInterface* TranscoderPluginFactory(const char* name)
{
    if (!name)
        return nullptr;
    // Built only after the null check, as a std::string must not be made from a null pointer.
    const std::string n = name;
    if (n == "FakeRescale")
        return new FakeTranscoder(true, false);
    if (n == "FakeCrop")
        return new FakeTranscoder(true, false);
    // The same cropping as FakeRescale with 20 ms of delay for each picture.
    if (n == "FakeSlowRescale")
        return new FakeTranscoder(true, false, 20);
    if (n == "FakeOverlay" || n == "FakeResampler")
        return new FakeTranscoder(false, false);
    if (n == "FakeBuffering")
        return new FakeTranscoder(false, true);
    if (n == "FakeEncoder")
        return new FakeEncoder();
    return nullptr;
}

__attribute__((visibility("default"))) OutputPluginInterface* OutputPluginFactory(const char* name)
{
    // Both names give the same class; nothing in it checks the codec it is fed.
    if (name && (std::strcmp(name, "RecordingOutput") == 0 || std::strcmp(name, "EncodedOutput") == 0))
        return new RecordingOutput();
    return nullptr;
}
}
