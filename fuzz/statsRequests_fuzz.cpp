// libFuzzer target: the statistics satellite's handlers on a random VARIANT
// tree (the first byte picks the service), and a reported stream classified
// by a random medium-information tree, on a real statistics file holding a
// few streams. Whatever the tree, a request ends with a return code or the
// parameter functions' exception (which the bus turns into one).
#include "FormattingFuzzLog.h"
#include "VariantFuzzReader.h"

#include "kiv/stats/CSQLiteStatDB.h"
#include "kiv/stats/CStreamInfoEx.h"
#include "kiv/stats/CVekKivStats.h"

#include "kiv/platform/HeldVariant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Store {
    std::shared_ptr<FormattingLog> log = std::make_shared<FormattingLog>();
    CSQLiteStatDB db;
    CVekKivStats satellite;

    Store()
    {
        char root[] = "/tmp/kiv-stats-fuzz-XXXXXX";
        if (!mkdtemp(root))
            std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        setModuleLogger(log);
        if (db.Init() != 0)
            std::abort();
        CStreamInfo s;
        s.login = L"ann";
        s.deviceName = L"Phone";
        for (int i = 0; i < 4; ++i) {
            s.startTime = 1000 + i;
            s.duration = 10 * i;
            db.AddLiveTVStreamInfo(s, L"One", L"News", L"Info");
            s.startTime = 2000 + i;
            db.AddMusicStreamInfo(s, i % 2 ? L"Band" : L"-", L"Rock");
        }
        satellite.setDatabase(&db);
    }
};

using Kind = VariantFuzzReader::Kind;
/// The input's VARIANT tree: dates among its values, words that matter to SQL patterns.
const VariantFuzzReader::Layout kTree{
    {Kind::Empty, Kind::Int32, Kind::Text, Kind::Date, Kind::Array, Kind::Array, Kind::WordArray, Kind::LongArray,
     Kind::Null},
    {L"ann", L"", L"One", L"%", L"_", L"\\", L"'", L"mimetype", L"mediaType", L"tv.channel", L"video/x-ms-dvr",
     L"audio/mpeg", L"Name", L"Title", L"D1", L"Artist"},
    /* arrayLength */ 11, /* maxDepth */ 4};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Store store;
    if (size == 0)
        return 0;
    VariantFuzzReader reader(kTree, data + 1, size - 1);
    HeldVariant in, out;
    reader.read(in.v, 0);
    try {
        switch (data[0] % 4) {
        case 0:
            store.satellite.streamInfo(L"Fuzzer", in.v, &out.v);
            break;
        case 1:
            store.satellite.getUserStreamProfile(L"Fuzzer", in.v, &out.v);
            break;
        case 2:
            store.satellite.getLastTVStreamDate(L"Fuzzer", in.v, &out.v);
            break;
        default: {
            // The tree as a medium's information: recorded under a fresh second, or refused.
            static int64_t start = 100000;
            CStreamInfoEx info;
            info.login = L"ann";
            info.mediumId = reader.byte() & 1 ? L"D1" : L"M1";
            info.startTime = ++start;
            info.mediumInfo = &in.v;
            info.record(store.db);
            break;
        }
        }
    } catch (const VekException&) {
    }
    return 0;
}
