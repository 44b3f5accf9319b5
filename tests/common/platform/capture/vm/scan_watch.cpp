// Starts a channel scan over the bus, as the setup wizard's scan window does,
// and prints the channels that the scan's result names, one a line: name,
// path and signal quality, tab-separated.
//   scan_watch TUNER_PATH SECONDS
// The tuner must be playing (the wizard's preview). Exit 0 when the result
// came, 1 when the bus or the scan failed, 2 when no result came in time.
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

class ScanWatch : public VekSatellite {
public:
    int TVScanCallback(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }
    int TVScanResult(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        HeldVariant list;
        VUtil::GetElement_VARIANT(parameters, 1, list.v);
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(list.v); ++i) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(list.v, i, entry.v);
            m_lines += kiv::platform::wideToUtf8(VUtil::GetElementWString(entry.v, 0)) + "\t" +
                       kiv::platform::wideToUtf8(VUtil::GetElementWString(entry.v, 1)) + "\t" +
                       std::to_string(VUtil::GetElement_int(entry.v, 2)) + "\n";
        }
        if (VUtil::GetArrayLength(parameters) > 2)
            m_failure = kiv::platform::wideToUtf8(VUtil::GetElementWString(parameters, 2));
        m_done = true;
        m_changed.notify_all();
        return 0;
    }
    /// The result's lines, or false when none came within the time.
    bool wait(int seconds, std::string& lines, std::string& failure)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_changed.wait_for(hold, std::chrono::seconds(seconds), [&] { return m_done; })) return false;
        lines = m_lines;
        failure = m_failure;
        return true;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"TVScanCallback", L"", new VekSatelliteDelegateMember<ScanWatch>(this, &ScanWatch::TVScanCallback));
        AddService(L"TVScanResult", L"", new VekSatelliteDelegateMember<ScanWatch>(this, &ScanWatch::TVScanResult));
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::string m_lines, m_failure;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: scan_watch TUNER_PATH SECONDS\n");
        return 1;
    }
    ScanWatch watch;
    const std::wstring name = L"ScanWatch-" + std::to_wstring(getpid());
    if (watch.Connect(L"127.0.0.1", name.c_str()) != 0) {
        std::fprintf(stderr, "scan_watch: no bus directory\n");
        return 1;
    }
    HeldVariant input, output, codes;
    VUtil::CreateVariantArray(input.v, 1);
    VUtil::PutElement_wstring(input.v, 0, kiv::platform::utf8ToWide(argv[1]));
    const LONG sent = watch.Request(L"Any", L"StartTVScan", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    const LONG code = sent == 0 && VUtil::GetArrayLengthEmpty(codes.v) > 0 ? VUtil::GetElement_long(codes.v, 0) : sent;
    if (code != 0) {
        std::fprintf(stderr, "scan_watch: StartTVScan answered 0x%x\n", static_cast<unsigned>(code));
        watch.Disconnect();
        return 1;
    }
    std::string lines, failure;
    const bool came = watch.wait(std::atoi(argv[2]), lines, failure);
    watch.Disconnect();
    if (!came) {
        std::fprintf(stderr, "scan_watch: no result within %s s\n", argv[2]);
        return 2;
    }
    std::fputs(lines.c_str(), stdout);
    if (!failure.empty()) {
        std::fprintf(stderr, "scan_watch: the scan could not run: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
