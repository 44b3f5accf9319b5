#pragma once
// The multiplexes a simulated digital tuner plays in the scan tests, made
// with ffmpeg once per test program and copied into each test's folder:
//   506000.ts  DVB-T, service 101 "Kiv One" (TS 4097, network 8449), with a
//              NIT that gives its 8 MHz band;
//   514000.ts  DVB-T, service 201 "Kiv Zwei é📺" (TS 4098), no NIT;
//   ch7.ts     ATSC physical channel 7, program 3, with a VCT naming it
//              "KIV-HD" 7.1.

#include "SectionWriter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace scantest {

/// ffmpeg's transport stream of one service; empty when it cannot be made.
inline std::string makeService(const std::string& path, int serviceId, int tsid, int onid, const std::string& name)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t 1 -c:v mpeg2video -b:v 1M -c:a mp2 -ar 48000 -ac 2 "
        "-metadata service_name='" + name + "' -mpegts_service_id " + std::to_string(serviceId) +
        " -mpegts_transport_stream_id " + std::to_string(tsid) + " -mpegts_original_network_id " +
        std::to_string(onid) + " -f mpegts '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

/// Writes packets in front of a file's own.
inline bool prepend(const std::string& from, const std::string& to, const sectiontest::Bytes& packets)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(packets.data()), static_cast<std::streamsize>(packets.size()));
    out << rest;
    return static_cast<bool>(out);
}

inline const std::string& sourceFolder()
{
    static const std::string folder = [] {
        using namespace sectiontest;
        char pattern[] = "/tmp/kiv-scan-media-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir)
            return std::string();
        const std::string d = dir;
        if (makeService(d + "/one.ts", 101, 4097, 8449, "Kiv One").empty() ||
            makeService(d + "/two.ts", 201, 4098, 8450, "Kiv Zwei \xC3\xA9\xF0\x9F\x93\xBA").empty() ||
            makeService(d + "/atsc.ts", 3, 0x0AAA, 1, "ignored").empty())
            return std::string();
        const Bytes nit = section(0x40, 0x3001,
                                  nitBody(descriptor(0x40, text("Kiv Net")),
                                          nitStream(4097, 8449, terrestrial(50600000, 0))));
        const Bytes vct = section(0xC8, 0x0AAA, vctBody(1, vctChannel("KIV-HD", 7, 1, 0x0AAA, 3, 177000000)));
        if (!prepend(d + "/one.ts", d + "/506000.ts", packets(0x10, nit)) ||
            !prepend(d + "/two.ts", d + "/514000.ts", {}) || !prepend(d + "/atsc.ts", d + "/ch7.ts", packets(0x1FFB, vct)))
            return std::string();
        return d;
    }();
    return folder;
}

/// The three channel files in folder; made is false without ffmpeg.
struct Multiplexes {
    explicit Multiplexes(std::string where) : folder(std::move(where))
    {
        const std::string& source = sourceFolder();
        if (source.empty())
            return;
        std::filesystem::create_directories(folder);
        for (const char* name : {"506000.ts", "514000.ts", "ch7.ts"})
            std::filesystem::copy_file(source + "/" + name, folder + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        made = true;
    }
    std::string folder;
    bool made{false};
};

} // namespace scantest

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

namespace scantest {

/// A simulated digital tuner "Kiv DVB-T Tuner" (path below) playing the
/// multiplexes, its definition in the installation folder root + "/install"
/// (InstallDir). made is false without ffmpeg.
struct DigitalTuner {
    static constexpr const wchar_t* kName = L"Kiv DVB-T Tuner";
    static constexpr const wchar_t* kPath = L"@device:sim:#vid_k1v&pid_0002#1#{bb}";

    explicit DigitalTuner(const std::string& root) : install(root + "/install")
    {
        const std::string devices = kiv::platform::dataFolder() + "/SimulatedDevices";
        std::filesystem::create_directories(devices);
        std::filesystem::create_directories(install);
        std::ofstream(kiv::capture::DeviceCatalogue::cataloguePath())
            << "<devices><device category=\"networkprovider\" name=\"Kiv Network Provider\" path=\"@device:sim:#np\"/>"
               "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" "
               "path=\"@device:sim:#vid_k1v&amp;pid_0002#1#{bb}\" folder=\"dvbt\"/></devices>";
        std::ofstream(install + "/DeviceDefinitions.xml")
            << "<devices><device devid=\"pid_0002\" capturename=\"Kiv DVB-T Tuner\">"
               "<capabilities tv=\"true\" bda=\"true\"/><tv><interface cat=\"tunerdevice\"/><filters>"
               "<f cat=\"networkprovider\" name=\"Kiv Network Provider\"/>"
               "<f cat=\"tunerdevice\" name=\"Kiv DVB-T Tuner\" checkdevice=\"true\"/></filters></tv></device>"
               "</devices>";
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(install));
        made = Multiplexes(devices + "/dvbt").made;
    }
    /// Writes a frequency file of the installation.
    void frequencies(const std::string& name, const std::string& lines) const
    {
        std::filesystem::create_directories(std::filesystem::path(install + "/" + name).parent_path());
        std::ofstream(install + "/" + name, std::ios::binary) << lines;
    }
    std::string install;
    bool made{false};
};

} // namespace scantest
