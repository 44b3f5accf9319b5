// A BrowseDirectChildren page of 100 from the 1,000 songs of "All Songs",
// answered by the ContentDirectory of the fixed tree through its bus
// satellite, side by side with the two bare bus requests the page makes
// (SearchMedia for the container, GetStreamURL for the page's items),
// against stand-ins of the library and the stream proxy. Prints both
// medians and their ratio; the page should answer in under 200 ms.
//
// The directory binds its fixed ports, so the program runs itself in a
// private network namespace (lo only) unless it already is in one.
#include "kiv/dms/DmsModuleControl.h"
#include "kiv/dms/DeviceInfoManager.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/KivDMSSatellite.h"
#include "kiv/dms/SearchVek.h"
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpBrowseContainer.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include "InProcessDirectory.h"
#include "NetnsReExec.h"
#include "StandInLibrary.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the bus directory, stub library and stream proxy, the satellite and the ContentDirectory in
// one process, then times two benchmarks on them. Main fills the shared globals before the
// benchmarks start and empties them afterwards. Page and BareRequests both work on items 300 to
// 399 of container 4, so their times can be compared. Each appends one time per iteration to its
// own vector, and main takes the medians from these once both have run. The median page time also
// decides the exit code.
struct Control : DmsModuleControl {
    bool isEnabled() override { return true; }
    void setEnabled(bool) override {}
    void startDevice() override {}
    void accountAdded() override {}
    void libraryChanged() override {}
};

// Benchmark functions receive nothing but the state, so they reach the satellite and the directory
// through these globals. Main must set both before it runs the benchmarks.
boost::shared_ptr<KivDMSSatellite> g_satellite;
boost::shared_ptr<UpnpContentDirectory> g_directory;
// Milliseconds, one entry per iteration. They are kept apart from the library's own timing because
// main needs medians rather than means.
std::vector<double> g_page, g_bare;

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Takes its argument by value because sorting reorders it. With an even count it gives the upper
// of the two middle values: for 50 times that is index 25, the 26th smallest. An empty vector
// gives 0.
double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Page(benchmark::State& state)
{
    const std::string arguments = "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
                                  "<ObjectID>4</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
                                  "<Filter>*</Filter><StartingIndex>300</StartingIndex><RequestedCount>100"
                                  "</RequestedCount><SortCriteria></SortCriteria></u:Browse>";
    for (auto _ : state) {
        // The clock starts before the request is built, so parsing the arguments and freeing the
        // documents count towards the page time.
        const auto start = std::chrono::steady_clock::now();
        UpnpActionRequest* request = UpnpActionRequest_new();
        UpnpActionRequest_strcpy_ActionName(request, "Browse");
        IXML_Document* document = nullptr;
        ixmlParseBufferEx(arguments.c_str(), &document);
        UpnpActionRequest_set_ActionRequest(request, document);
        // The action goes straight into the directory's handler, so no HTTP or SOAP transport is
        // part of the measurement.
        g_directory->onActionRequest(request);
        // Must be worked out before the documents are freed, since NumberReturned is read from the
        // result document.
        const bool ok = upnpadapter::errCode(request) == 0 &&
                        IXmlUtils::getDocumentNodeValue(upnpadapter::actionResult(request), "NumberReturned") == "100";
        ixmlDocument_free(document);
        if (IXML_Document* result = upnpadapter::actionResult(request)) ixmlDocument_free(result);
        UpnpActionRequest_delete(request);
        if (!ok) state.SkipWithError("the page was not answered");
        g_page.push_back(elapsedMs(start));
    }
}

void BareRequests(benchmark::State& state)
{
    // The container and the device are looked up once, outside the loop, so that only the two bus
    // requests are timed.
    const auto container = boost::dynamic_pointer_cast<UpnpBrowseContainer>(g_directory->findObject("4"));
    const auto device = DeviceInfoManager::getInstance(true)->getDeviceInfo("");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SearchResult result;
        g_satellite->executeSearch(container->getQuery(), result);
        std::vector<std::wstring> ids, types;
        // The search result is cut to the page here. If it holds fewer than 400 items, fewer than
        // 100 ids are collected.
        for (size_t i = 300; i < 400 && i < result.items.size(); ++i) {
            ids.push_back(result.items[i].properties[L"kivMediumId"]);
            types.push_back(L"audio.file");
        }
        if (g_satellite->getStreamUrl(device, ids, types).size() != 100) state.SkipWithError("no streams");
        g_bare.push_back(elapsedMs(start));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the temporary folder is made, so a restart in the new namespace leaves no extra
    // folder behind.
    kiv::bench::reExecInNamespace(argc, argv);
    char root[] = "/tmp/kiv-bench-XXXXXX";
    // mkdtemp writes the generated name into the array, so root holds the real path from here on.
    if (!::mkdtemp(root)) return 1;
    ::setenv("KIV_ROOT", root, 1);
    ::setenv("HOME", root, 1);
    QCoreApplication application(argc, argv);
    // The program's own folder gives both paths: for /b/bin/prog, bin is /b/bin, where
    // VekDirectory.so is loaded from, and build is /b, which becomes InstallDir.
    const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::filesystem::path build = std::filesystem::path(bin).parent_path();
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(build.string()));
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.1.0");
    InProcessDirectory& directory = InProcessDirectory::get(bin + "/VekDirectory.so");
    if (!directory.error.empty() || directory.initialize(0) != 0) return 1;
    int rc = 0;
    {
        // The stubs and the control live in this block, so they are gone before the directory they
        // connect to is closed.
        std::vector<dmsstandin::Medium> media;
        for (int i = 0; i < 1000; ++i) media.push_back({L"song" + std::to_wstring(i), L"audio"});
        StubServices library{{L"ListAccountInfo", L"SearchMedia", L"IsReady"}};
        StubServices proxy{{L"RegisterProfile", L"GetStreamURL"}};
        dmsstandin::serve(library, proxy, media);
        Control control;
        g_satellite = KivDMSSatellite::getInstance(&control);
        if (g_satellite->connect() != 0 || library.Connect(L"127.0.0.1", L"KivMediaV2") != 0 ||
            proxy.Connect(L"127.0.0.1", L"KivStreamProxy") != 0)
            return 1;
        const auto search = SearchVek::getInstance(g_satellite);
        g_directory = boost::make_shared<UpnpContentDirectory>(g_satellite, nullptr,
                                                             boost::make_shared<UpnpWebImage>("/images/", g_satellite));
        benchmark::Initialize(&argc, argv);
        // The iteration count is fixed, so each median rests on 50 values. Real time is used
        // because the caller spends part of each iteration waiting for answers over the bus, which
        // its own CPU time would not show.
        benchmark::RegisterBenchmark("BareBusRequests", BareRequests)->Iterations(50)->UseRealTime();
        benchmark::RegisterBenchmark("BrowsePage", Page)->Iterations(50)->UseRealTime();
        benchmark::RunSpecifiedBenchmarks();
        const double bare = median(g_bare), page = median(g_page);
        std::printf("\n%-26s %9.3f ms\n%-26s %9.3f ms\n%-26s %9.2fx   (goal: page under 200 ms)\n",
                    "bare SearchMedia+GetStreamURL", bare, "BrowseDirectChildren page", page, "ratio page/bare",
                    bare > 0 ? page / bare : 0.0);
        rc = page < 200 ? 0 : 1;
        // Teardown runs against the order of setup: the ContentDirectory uses the satellite and
        // goes first, then the satellite disconnects, then the stubs, and last the bus directory.
        g_directory.reset();
        g_satellite->Disconnect();
        g_satellite.reset();
        library.Disconnect();
        proxy.Disconnect();
    }
    directory.close(0);
    std::filesystem::remove_all(root);
    return rc;
}
