// Upload throughput: a 256 MiB file sent through StartUpload, SendData in
// 64 KiB chunks and StopUpload (kind 4, into a root folder of the login),
// beside `dd if=src of=dst bs=64k` on the same
// disk in the same run. Counters: MiB per second of each and "ratio", our
// time over dd's.
#include "kiv/service/CKivFileManager.h"

#include "kiv/contracts/StartUpload.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/vek/VUtil.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// Copies one generated file twice onto the same disk, first with dd and then through
// CKivFileManager, and compares the elapsed times. ourRun sets up a fresh application, user and
// root folder before its clock starts, then drives the upload in the fixed order of start, chunks
// and stop. Both runs return milliseconds, or -1 on failure, and the benchmark body turns these
// into counters.
constexpr std::size_t kChunk = 64 * 1024;
// This must stay a multiple of kChunk. 256 MiB is exactly 4096 chunks, and the upload loop sends
// only full ones, so a shorter tail would never be sent.
constexpr std::size_t kSize = 256u << 20;

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_upload_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", (pattern + "/root").c_str(), 1);
    ::setenv("HOME", (pattern + "/root").c_str(), 1);
    // The library's own data lives under root and the two copies go to media, both below one
    // temporary directory, so a single removal clears everything.
    std::filesystem::create_directories(pattern + "/root");
    std::filesystem::create_directories(pattern + "/media");
    return pattern;
}

void makeSource(const std::string& path)
{
    // The fixed seed gives the same bytes in every run. Each draw fills 8 bytes, so kChunk has to
    // be divisible by 8.
    std::mt19937_64 random(11);
    std::string block(kChunk, '\0');
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < kSize; done += kChunk) {
        for (std::size_t i = 0; i < kChunk; i += 8) {
            const uint64_t v = random();
            std::memcpy(&block[i], &v, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

/// Milliseconds of one upload of source to target; -1 on failure.
double ourRun(const std::string& source, const std::string& target)
{
    const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
    CKivMediaApp app;
    const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
    app.setDBManager(manager);
    double ms = -1;
    if (app.buildDBScheme(L"alice") == S_OK) {
        {
            MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
            CUser user(L"alice", L"", L"", L"", L"");
            std::vector<int64_t> removed;
            // Cutting the target at its last slash gives the media folder, which is registered as
            // a root path of the user before the upload names a file inside it.
            user.addRootPath(holder, kiv::platform::fileNameToWide(target.substr(0, target.rfind('/'))), L"document",
                             removed);
        }
        CKivFileManager files(&app);
        std::ifstream in(source, std::ios::binary);
        std::string chunk(kChunk, '\0');
        HeldVariant start, data, out, stop;
        kiv::contracts::StartUploadRequest upload;
        upload.login = L"alice";
        upload.uploadId = 1;
        upload.destination = kiv::platform::fileNameToWide(target);
        upload.kind = 4;
        upload.disposition = 2;
        HeldVariant bytes;
        // The start request carries a byte array of length zero, so the whole content travels
        // through SendData.
        VUtil::CreateArray(bytes.v, VT_UI1, 0);
        upload.firstBytes = kiv::contracts::WireValue::takeOver(bytes.v);
        kiv::contracts::encode(upload, start.v);
        VUtil::CreateArray(stop.v, VT_VARIANT, 2);
        // Element 0 repeats the uploadId of the start request; the chunk requests below carry the
        // same 1 in their first element.
        VUtil::PutElement_long(stop.v, 0, 1);
        VUtil::PutElement_long(stop.v, 1, 0);
        bool ok = true;
        // The requests for start and stop are already built at this point. The measured span
        // covers StartUpload, reading the source, filling and sending the chunks, and StopUpload.
        const auto started = std::chrono::steady_clock::now();
        ok = files.StartUpload(start.v, &out.v) == 0;
        // A read that cannot fill the whole buffer sets the stream's fail state and ends the loop,
        // which happens after the last full chunk. A refused chunk ends it through ok.
        while (ok && in.read(&chunk[0], static_cast<std::streamsize>(kChunk))) {
            HeldVariant block, request;
            VUtil::CreateArray(block.v, VT_UI1, static_cast<LONG>(kChunk));
            void* raw = nullptr;
            // The access call locks the array and hands out its data pointer. The matching
            // unaccess must follow the copy, since a locked array cannot be destroyed.
            SafeArrayAccessData(block.v.parray, &raw);
            std::memcpy(raw, chunk.data(), kChunk);
            SafeArrayUnaccessData(block.v.parray);
            VUtil::CreateArray(request.v, VT_VARIANT, 3);
            VUtil::PutElement_long(request.v, 0, 1);
            VUtil::PutElement_long(request.v, 1, 0);
            VUtil::PutElement_VARIANT(request.v, 2, block.v);
            ok = files.SendData(request.v) == 0;
        }
        // After a failed start or chunk, StopUpload is skipped and ms keeps its -1.
        ok = ok && files.StopUpload(stop.v) == 0;
        if (ok) ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    app.setDBManager(nullptr);
    return ms;
}

/// Milliseconds of dd copying source to target in 64 KiB blocks; -1 on failure.
double ddRun(const std::string& source, const std::string& target)
{
    const std::string command = "dd if='" + source + "' of='" + target + "' bs=64k status=none";
    const auto started = std::chrono::steady_clock::now();
    // The time of dd includes starting a shell and the process, which adds a little to its side of
    // the comparison.
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void BM_UploadInChunks(benchmark::State& state)
{
    const std::string base = makeRoot();
    const std::string source = base + "/source.bin";
    makeSource(source);
    double ours = -1, dd = -1;
    for (auto _ : state) {
        dd = ddRun(source, base + "/media/dd.bin");
        ours = ourRun(source, base + "/media/upload.bin");
    }
    // The directory is removed before the result is looked at, so a failed upload leaves no files
    // behind either.
    std::filesystem::remove_all(base);
    if (ours <= 0) {
        state.SkipWithError("the upload failed");
        return;
    }
    const double mib = static_cast<double>(kSize) / (1 << 20);
    state.counters["kiv_MiB_per_s"] = mib / (ours / 1000.0);
    // A failed dd drops only its own counter and the ratio; the upload rate is still reported.
    // With 512 ms for the upload and 256 ms for dd, the rates are 500 and 1000 MiB per second and
    // the ratio is 2.
    if (dd > 0) {
        state.counters["dd_MiB_per_s"] = mib / (dd / 1000.0);
        state.counters["ratio"] = ours / dd;
    }
    std::printf("upload of %.0f MiB in 64 KiB chunks: kiv %.0f ms, dd bs=64k %.0f ms, ratio %.2f\n", mib, ours, dd,
                dd > 0 ? ours / dd : 0.0);
}

} // namespace

// The real time printed for the iteration spans dd, the library setup and the upload together, so
// the throughput has to be read from the counters.
BENCHMARK(BM_UploadInChunks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
