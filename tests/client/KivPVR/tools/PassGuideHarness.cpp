// The recorder on a bus of its own with a guide read from a file, for the
// script that checks season passes from outside:
//   PassGuideHarness <VekDirectory.so> <guide.xml> <now> <programme> <passStart> <mode>
// The guide's satellite answers "SearchTVListings" with the <programme>
// lines of the file (one a line: channel, start in seconds, duration, new
// flag as attributes, the title as element); the recorder's clock stands at
// <now>. One pass for <programme> on any TV channel is added; the schedules
// it makes stay in the database under $KIV_ROOT. Exit 0 when the pass was added.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SeasonPassChecker.h"
#include "kiv/pvr/SeasonPasses.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/platform/Text.h"

#include "InProcessDirectory.h"
#include "PVRStandIns.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using kiv::platform::utf8ToWide;

std::string attribute(const std::string& line, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

std::string element(const std::string& line, const std::string& name)
{
    const size_t at = line.find("<" + name + ">");
    const size_t end = line.find("</" + name + ">");
    if (at == std::string::npos || end == std::string::npos)
        return std::string();
    return line.substr(at + name.size() + 2, end - at - name.size() - 2);
}

struct Airing {
    std::string channel, title;
    int64_t start;
    int duration, isNew;
};

/// The listing of the airings of title: one channel entry per channel, in file order.
void putListing(VARIANT& out, const std::vector<Airing>& airings, const std::wstring& title)
{
    std::vector<std::string> channels;
    for (const Airing& a : airings) {
        bool known = false;
        for (const std::string& c : channels)
            known = known || c == a.channel;
        if (!known)
            channels.push_back(a.channel);
    }
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(channels.size()));
    for (size_t c = 0; c < channels.size(); ++c) {
        std::vector<const Airing*> mine;
        for (const Airing& a : airings) {
            if (a.channel == channels[c] && utf8ToWide(a.title) == title)
                mine.push_back(&a);
        }
        HeldVariant channel, programmes;
        VUtil::CreateArray(programmes.v, VT_VARIANT, static_cast<LONG>(mine.size()));
        for (size_t p = 0; p < mine.size(); ++p) {
            HeldVariant programme;
            VUtil::CreateArray(programme.v, VT_VARIANT, 15);
            VUtil::PutElement_wstring(programme.v, 0, utf8ToWide(mine[p]->title));
            VUtil::PutElement_long(programme.v, 4, mine[p]->duration);
            // The guide speaks the local wall clock of its airings.
            VUtil::PutElement_time(programme.v, 5, TimeToLocalWallClock(mine[p]->start));
            VUtil::PutElement_long(programme.v, 14, mine[p]->isNew);
            VUtil::PutElement_VARIANT(programmes.v, static_cast<LONG>(p), programme.v);
        }
        VUtil::CreateArray(channel.v, VT_VARIANT, 8);
        VUtil::PutElement_wstring(channel.v, 0, utf8ToWide(channels[c]));
        VUtil::PutElement_VARIANT(channel.v, 2, programmes.v);
        VUtil::PutElement_wstring(channel.v, 3, L"video/x-tv");
        VUtil::PutElement_wstring(channel.v, 7, utf8ToWide("tv-" + channels[c]));
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(c), channel.v);
    }
    VUtil::CreateArray(out, VT_VARIANT, 2);
    VUtil::PutElement_VARIANT(out, 1, list.v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <VekDirectory.so> <guide.xml> <now> <programme> <passStart> <mode>\n", argv[0]);
        return 2;
    }
    std::vector<Airing> airings;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<programme") == std::string::npos)
            continue;
        airings.push_back(Airing{attribute(line, "channel"), element(line, "title"),
                                 std::atoll(attribute(line, "start").c_str()),
                                 std::atoi(attribute(line, "duration").c_str()),
                                 std::atoi(attribute(line, "new").c_str())});
    }
    const int64_t now = std::atoll(argv[3]);

    InProcessDirectory& directory = InProcessDirectory::get(argv[1]);
    if (!directory.error.empty() || directory.initialize(0) != 0) {
        std::fprintf(stderr, "directory: %s\n", directory.error.c_str());
        return 1;
    }
    StandIn media{{L"IsReady", L"AddMedium", L"AddMedia", L"RemoveImportedMedia", L"SetMediaAttributes"}};
    StandIn streamer{{L"GetTVInfo", L"StartStream", L"StopStream"}};
    StandIn guide{{L"SearchTVListings"}};
    streamer.answer(L"GetTVInfo", [](const VARIANT&, VARIANT* out) {
        VUtil::CreateArray(*out, VT_VARIANT, 3);
        VUtil::PutElement_long(*out, 0, 2);
        for (LONG i = 1; i <= 2; ++i) {
            HeldVariant entry;
            VUtil::CreateArray(entry.v, VT_VARIANT, 3);
            VUtil::PutElement_wstring(entry.v, 2, L"video/x-tv");
            VUtil::PutElement_VARIANT(*out, i, entry.v);
        }
        return 0;
    });
    guide.answer(L"SearchTVListings", [&airings](const VARIANT& request, VARIANT* out) {
        putListing(*out, airings, VUtil::GetElementWString(request, 0));
        return 0;
    });
    if (media.Connect(L"127.0.0.1", L"KivMediaV2") != 0 || streamer.Connect(L"127.0.0.1", L"KivStreamer") != 0 ||
        guide.Connect(L"127.0.0.1", L"KivTVXML") != 0)
        return 1;

    int id = 0;
    {
        PVRVek pvr;
        // The script runs the one search itself; the clock stands at now.
        pvr.checker().setWait([](int ms) { return ms >= SeasonPassChecker::kStartDelayMs; });
        pvr.schedules().setClock([now] { return now; });
        pvr.setReadyPolling(20, 10000);
        if (!pvr.Initialize(L"127.0.0.1"))
            return 1;
        for (int i = 0; i < 500 && !pvr.schedules().initialized(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const char* root = std::getenv("KIV_ROOT");
        const std::string video = std::string(root ? root : "/tmp") + "/video";
        ::mkdir(video.c_str(), 0700);
        Config::SetString(L"Video Recording Directory", utf8ToWide(video));
        PVRVek::setInstance(&pvr);
        HeldVariant conflicts;
        id = SeasonPasses(pvr.schedules(), pvr.checker())
                 .Add(L"anna", std::atoll(argv[5]), 1800, L"", L"", L"", L"", L"", utf8ToWide(argv[4]), L"", L"video/x-tv",
                      false, std::atoi(argv[6]), L"3", 1, -1, -1, &conflicts.v, 0);
        std::printf("pass %d\n", id);
        PVRVek::setInstance(nullptr);
        pvr.Shutdown();
    }
    for (VekSatellite* s : std::initializer_list<VekSatellite*>{&media, &streamer, &guide})
        s->Disconnect();
    directory.close(0);
    return id > 0 ? 0 : 1;
}
