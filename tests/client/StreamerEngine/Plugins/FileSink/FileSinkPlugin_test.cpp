// Recordings through the file plug-in: what reaches the file, what is
// refused, and a failed write that must not pass for a good recording.

#include "kiv/filesink/FileSinkPlugin.h"

#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace kiv::streamer;
using kiv::filesink::FileSinkPlugin;
namespace fs = std::filesystem;

namespace {

// Drives the plug-in the way an engine would, through init, write, stop and close, and then judges
// it by the file left on disk. The helpers build packets and pass the destination in a stream
// description; each test works in its own temporary root. This counter is shared by all packets in
// the process, so a test that checks it must reset it first.
int g_released = 0;

/// Counts its releases, so that every packet is seen to be handed back.
class CountedPacket : public SimpleSamplePacket {
public:
    int release() override
    {
        ++g_released;
        return SimpleSamplePacket::release();
    }
};

// The packet is handed over to write, which has to release it. The extra byte keeps the allocation
// nonempty for an empty string and is not counted in the size.
SamplePacket* packet(PACKETTYPE type, const std::string& bytes)
{
    auto* p = new CountedPacket();
    auto* data = new unsigned char[bytes.size() + 1];
    std::memcpy(data, bytes.data(), bytes.size());
    p->set(type, data, static_cast<uint32_t>(bytes.size()), 0, 0, false);
    return p;
}

// The destination travels as the stream text; null leaves that text unset. The description is
// destroyed on return, so the plug-in cannot go back to it after init.
int initWith(FileSinkPlugin& plugin, const char* destination)
{
    OutputStreamDescriptionInternal output;
    if (destination)
        output.setStreamText(destination);
    std::unique_ptr<RequestedStreamDescriptionInternal> requested(output.clone());
    return plugin.init(0, nullptr, nullptr, nullptr, requested.get(), nullptr);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the command's standard output, so errors show up only if the command redirects them. A
// pipe that cannot be opened gives an empty string.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

} // namespace

TEST(FileSinkPlugin, InitRefusesUnusableDestinations)
{
    TempRoot root;
    const std::string dir = root.path() + "/rec";
    fs::create_directories(dir);
    writeFile(dir + "/old.ts", "keep me");
    // The link's target does not exist, so a check that follows links would find nothing there,
    // and a plain create would make target.ts.
    fs::create_symlink(dir + "/target.ts", dir + "/link.ts");
    writeFile(dir + "/plain", "x");

    struct Row {
        const char* what;
        std::string path;
        bool noText;
        int result;
    };
    // Two kinds of refusal are told apart: PLUGIN_FAILED where something already occupies the
    // path, PLUGIN_NOT_AVAILABLE where the path is missing, malformed or cannot be created. The
    // last row uses a regular file as a parent folder.
    const Row rows[] = {
        {"no destination", "", true, PLUGIN_NOT_AVAILABLE},
        {"relative path", "rec/new.ts", false, PLUGIN_NOT_AVAILABLE},
        {"\"..\" component", dir + "/../escape.ts", false, PLUGIN_NOT_AVAILABLE},
        {"existing file", dir + "/old.ts", false, PLUGIN_FAILED},
        {"existing folder", dir, false, PLUGIN_FAILED},
        {"symbolic link", dir + "/link.ts", false, PLUGIN_FAILED},
        {"cannot be created", dir + "/plain/new.ts", false, PLUGIN_NOT_AVAILABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FileSinkPlugin plugin;
        EXPECT_EQ(initWith(plugin, row.noText ? nullptr : row.path.c_str()), row.result);
        // A refused init must also keep start from succeeding.
        EXPECT_FALSE(plugin.start());
    }
    // Refusing is not enough: the old recording must be unchanged, and nothing may have been
    // created through the link or the ".." path.
    EXPECT_EQ(readFileBytes(dir + "/old.ts"), "keep me");
    EXPECT_FALSE(fs::exists(dir + "/target.ts"));
    EXPECT_FALSE(fs::exists(root.path() + "/escape.ts"));
}

TEST(FileSinkPlugin, AppendsOnlyDataPacketsIntoANewFolder)
{
    TempRoot root;
    // Neither "new" nor "folder" exists yet, so init has to create both.
    const std::string path = root.path() + "/new/folder/rec.ts";
    g_released = 0;
    {
        FileSinkPlugin plugin;
        ASSERT_EQ(initWith(plugin, path.c_str()), PLUGIN_OK);
        EXPECT_TRUE(plugin.start());
        EXPECT_EQ(plugin.getPort(), 0);
        plugin.write(packet(MUXED, "head"));
        plugin.write(packet(AUDIO, "aaaa"));
        plugin.write(packet(VIDEO, "vvvv"));
        plugin.resetPosition(0); // the file does not move
        plugin.write(packet(MUXED, "-body"));
        plugin.write(packet(STREAM_CHANGED, "cccc"));
        plugin.write(packet(END, ""));
        EXPECT_TRUE(plugin.stop());
        EXPECT_TRUE(plugin.abort());
        EXPECT_TRUE(plugin.close());
        // Closing twice is allowed, and the second call still reports success.
        EXPECT_TRUE(plugin.close());
        plugin.write(packet(MUXED, "late")); // after close: ignored
    }
    // Six packets before close and one after it: ignored packets must be released too.
    EXPECT_EQ(g_released, 7);
    EXPECT_EQ(readFileBytes(path), "head-body");
    // Mode 0644: readable by all, writable by the owner only, not executable.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(FileSinkPlugin, WriteErrorFailsTheRecording)
{
    TempRoot root;
    const std::string path = root.path() + "/full.ts";
    // A file size limit stands in for a disk that fills: writes beyond it
    // fail with EFBIG.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process; only when it is ignored does the write return an error
    // the plug-in can handle.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the saved value can be restored without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    FileSinkPlugin plugin;
    const int init = initWith(plugin, path.c_str());
    plugin.write(packet(MUXED, std::string(600, 'a')));
    // The first 600 bytes fit under 1000; these would bring the file to 1200.
    plugin.write(packet(MUXED, std::string(600, 'b'))); // crosses the limit
    plugin.write(packet(MUXED, std::string(10, 'c')));  // skipped after the failure
    // Results are stored and checked only after the limit and handler are restored, so the checks
    // and their output do not run under the limit.
    const bool stopped = plugin.stop();
    const bool closed = plugin.close();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(init, PLUGIN_OK);
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(closed);
    // Says nothing about how many 'b' bytes got in, since a write crossing the limit may be partly
    // done. What matters is that nothing follows the gap.
    EXPECT_EQ(readFileBytes(path).find('c'), std::string::npos);
}

TEST(FileSinkPlugin, RecordingOfAStreamKeepsItsDuration)
{
    TempRoot root;
    if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
        KIV_SKIP_OR_FAIL("ffmpeg and ffprobe are needed");
    const std::string source = root.path() + "/source.ts";
    run("ffmpeg -v error -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -f lavfi -i sine=duration=2 "
        "-c:v mpeg2video -c:a mp2 -f mpegts '" + source + "' 2>&1");
    const std::string bytes = readFileBytes(source);
    // MPEG-TS packets have 188 bytes; requiring more than ten catches a source that ffmpeg failed
    // to produce.
    ASSERT_GT(bytes.size(), 188u * 10);

    const std::string path = root.path() + "/rec/rec.ts";
    FileSinkPlugin plugin;
    ASSERT_EQ(initWith(plugin, path.c_str()), PLUGIN_OK);
    std::size_t sum = 0;
    // Sends seven TS packets, 1316 bytes, at a time; substr shortens the last chunk. The
    // STREAM_CHANGED packet after each chunk must leave no bytes behind, which the size comparison
    // below would reveal.
    for (std::size_t at = 0; at < bytes.size(); at += 188 * 7) {
        const std::string chunk = bytes.substr(at, 188 * 7);
        plugin.write(packet(MUXED, chunk));
        plugin.write(packet(STREAM_CHANGED, "xx"));
        sum += chunk.size();
    }
    plugin.write(packet(END, ""));
    // The file is measured only after close, when the recording is complete.
    ASSERT_TRUE(plugin.close());

    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), sum);
    const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 '";
    const std::string expected = run(probe + source + "'");
    // Without this, a failing ffprobe would give two empty strings that compare equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(run(probe + path + "'"), expected);
    // Guards against both files sharing the same wrong duration.
    EXPECT_NEAR(std::atof(expected.c_str()), 2.0, 0.1);
}
