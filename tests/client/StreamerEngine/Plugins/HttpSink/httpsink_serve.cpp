// A test engine: serves one file through HttpSink as a transcoded stream
// (the file's bytes fed as the muxer's packets into the file ring), or with
// --segments FOLDER DURATION_MS the folder's "segment-7-N.ts" files as a
// segmented stream; prints "PORT <n>" and serves until its standard input
// closes.
#include "HttpSinkTestSupport.h"
#include "kiv/platform/Text.h"

#include <QCoreApplication>

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: httpsink_serve FILE [memory] | --segments FOLDER DURATION_MS\n";
        return 2;
    }
    // Only exactly three arguments after the program name select this mode; with any other count
    // "--segments" is taken as the name of a file to serve.
    if (std::string(argv[1]) == "--segments" && argc == 4) {
        const std::string base = std::string(argv[2]) + "/segment-7";
        kiv::httpsink::test::Stream stream(std::strtoull(argv[3], nullptr, 10));
        stream.requested.store().format = "mpegts";
        stream.options.m_values = {{"MpegTSMethod", "segmented"},
                                   {"needLowBitrateStream", "2"},
                                   {"lowVideoBitrate1", "300000"},
                                   {"lowVideoBitrate2", "150000"}};
        stream.input.setParameter("basePath", base.c_str());
        kiv::httpsink::HttpSinkPlugin plugin;
        if (stream.init(plugin) != kiv::streamer::PLUGIN_OK) {
            std::cerr << "init failed\n";
            return 1;
        }
        // Numbering starts at 1 and stops at the first gap: with files 1, 2 and 4 present, only 1
        // and 2 are announced.
        for (unsigned n = 1; std::filesystem::exists(base + "-" + std::to_string(n) + ".ts"); ++n) {
            const std::u16string path =
                kiv::platform::wideToUtf16(kiv::platform::utf8ToWide(base + "-" + std::to_string(n) + ".ts"));
            auto* packet = new kiv::streamer::SimpleSamplePacket();
            auto* data = new unsigned char[path.size() * 2];
            std::memcpy(data, path.data(), path.size() * 2);
            // The packet carries the segment's path, not its contents: UTF-16 units without a
            // terminator, so the size in bytes is twice the number of units (a path of 20 units
            // gives 40).
            packet->set(kiv::streamer::STREAM_CHANGED, data, static_cast<uint32_t>(path.size() * 2), 0, 0, false);
            plugin.write(packet);
        }
        // The stream is ended before the port is printed, so a client that waits for the port
        // meets a finished segment list.
        kiv::httpsink::test::endStream(plugin);
        // std::endl flushes, so a parent process reading through a pipe gets the port at once.
        std::cout << "PORT " << plugin.getPort() << std::endl;
        std::string line;
        // Lines typed in are discarded; only end of input leaves the loop.
        while (std::getline(std::cin, line)) {
        }
        plugin.close();
        return 0;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also yields no bytes, so this one check covers both a missing
    // and an empty file.
    if (bytes.empty()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    kiv::httpsink::test::Stream stream;
    stream.input.setFormat("mpegts");
    // Any second argument selects useDataBuffer; the word itself is not compared.
    stream.options.m_values = {{argc > 2 ? "useDataBuffer" : "useFileBuffer", ""}};
    stream.medium.setMetadata("forceContentLength", std::to_string(bytes.size()).c_str());
    kiv::httpsink::HttpSinkPlugin plugin;
    if (stream.init(plugin) != kiv::streamer::PLUGIN_OK) {
        std::cerr << "init failed\n";
        return 1;
    }
    kiv::httpsink::test::feed(plugin, bytes);
    std::cout << "PORT " << plugin.getPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // Unlike the segmented mode, the end of the stream is signalled only after standard input
    // closes, so clients are served from a stream that is still open.
    kiv::httpsink::test::endStream(plugin);
    plugin.close();
    return 0;
}
