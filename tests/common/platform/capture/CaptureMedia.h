#pragma once
// Channel files made at test time with ffmpeg: a 720x480 25 fps MPEG-2 test
// picture with an MP2 sine tone, as a transport stream or a program stream.
// Each file is made once per test program and shared by its tests.

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace capturetest {

enum class Container { TransportStream, ProgramStream };

/// The path of the file, or empty when ffmpeg could not make it.
inline std::string channelFile(Container container, int seconds, const std::string& serviceName = "Kiv One")
{
    static std::map<std::string, std::string> made;
    const std::string key = std::to_string(static_cast<int>(container)) + "/" + std::to_string(seconds) + "/" +
                            serviceName;
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    static const std::string folder = [] {
        char pattern[] = "/tmp/kiv-capture-media-XXXXXX";
        const char* dir = mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp");
    }();
    const bool ts = container == Container::TransportStream;
    const std::string path = folder + "/ch" + std::to_string(made.size()) + (ts ? ".ts" : ".mpg");
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x480:rate=25 -f lavfi -i "
                          "sine=frequency=1000:sample_rate=48000 -t " +
                          std::to_string(seconds) + " -c:v mpeg2video -b:v 2M -c:a mp2 -ar 48000 -ac 2 ";
    if (ts)
        command += "-metadata service_name='" + serviceName + "' -mpegts_service_id 17 -f mpegts ";
    else
        command += "-f mpeg ";
    command += "'" + path + "' >/dev/null 2>&1";
    const std::string result = std::system(command.c_str()) == 0 ? path : std::string();
    made[key] = result;
    return result;
}

} // namespace capturetest
