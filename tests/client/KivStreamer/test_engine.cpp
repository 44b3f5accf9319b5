// A stand-in engine for the streaming service's tests: it takes the name an
// engine takes ("KivStreamerClient" and "KSCProcessId", else its own pid),
// offers "StreamerClientReady" and the engine services with canned answers,
// writes one journal line per request and ends on "StopProcess".
// Environment: KIV_TEST_ENGINE_JOURNAL (journal file), KIV_TEST_ENGINE_DELAY_MS
// (wait before joining the bus), KIV_TEST_ENGINE_SILENT=1 (never joins),
// KIV_TEST_ENGINE_PORT (element 1 of the start answer, default 8080),
// KIV_TEST_ENGINE_MALFORMED=1 (answers of the wrong shape).
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Joins the message bus as a satellite and answers service requests with fixed data, so a test can
// check what a client sends and how it handles the replies. main picks the satellite name,
// connects, then blocks on the engine's stopped flag while requests arrive. DeclareServices binds
// service names to handlers; several of these read the request by element position, write a
// journal line and hand back a variant through give. The handlers share the journal file behind
// one mutex, and stopProcess releases main. Environment switches are read again at each use
// through envInt.
int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    // Unset and empty both give the fallback, but text that is not a number gives 0 through atoi,
    // not the fallback.
    return v && *v ? std::atoi(v) : fallback;
}

class TestEngine : public VekSatellite {
public:
    // Public because main waits on it; stopProcess is what signals it.
    PCondMutex stopped{false};

protected:
    void DeclareServices() override
    {
        add(L"StreamerClientReady", &TestEngine::ready);
        add(L"StartStream", &TestEngine::start);
        // Shares the handler of StartStream, so an update is journaled with the word "StartStream"
        // too and gets the same answer.
        add(L"UpdateStream", &TestEngine::start);
        add(L"StopStream", &TestEngine::stopStream);
        add(L"StopProcess", &TestEngine::stopProcess);
        add(L"PauseStreamerClient", &TestEngine::simple);
        add(L"RunStreamerClient", &TestEngine::run);
        add(L"SetSeekPosition", &TestEngine::seek);
        add(L"GetCurrentPosition", &TestEngine::position);
        add(L"GetCurrentIndex", &TestEngine::index);
        add(L"GetStreamSpecs", &TestEngine::specs);
        add(L"GetMediumInfo", &TestEngine::mediumInfo);
        add(L"JpegFromVideo", &TestEngine::jpeg);
        // Only on request: otherwise the overlay is a service the engine lacks.
        if (envInt("KIV_TEST_ENGINE_OVERLAY", 0) == 1) add(L"DisplayOverlayText", &TestEngine::overlay);
        add(L"TriggerTVTunerDetection", &TestEngine::detect);
        add(L"TriggerWebcamDetection", &TestEngine::detect);
    }

private:
    using Method = int (TestEngine::*)(const wchar_t*, const VARIANT&, VARIANT*);
    void add(const wchar_t* name, Method method)
    {
        AddService(name, L"", new VekSatelliteDelegateMember<TestEngine>(this, method));
    }
    void journal(const std::string& line)
    {
        // Without a journal path the handlers still answer; they just leave no trace.
        const char* path = std::getenv("KIV_TEST_ENGINE_JOURNAL");
        if (!path) return;
        // Requests may overlap, so the lock keeps each open, write and close together.
        std::lock_guard<std::mutex> lock(m_journalLock);
        // Opened for appending and closed for each line, so a script can read the line while the
        // engine is still running. If the open fails, the line is dropped and the request goes on.
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    static bool malformed() { return envInt("KIV_TEST_ENGINE_MALFORMED", 0) == 1; }
    // Moves value into out without a deep copy. out must point to an initialised variant, because
    // its old content is released first.
    static void give(VARIANT* out, VARIANT& value)
    {
        VariantClear(out);
        *out = value;
        // After the plain struct copy both variants refer to the same array or string. Emptying
        // value leaves out as the sole owner; otherwise the caller's holder could release data
        // that the answer still uses.
        VariantInit(&value);
    }

    int ready(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }
    // The request holds the stream id at 0, the media array at 1 and the parameter array at 2.
    // Only the first medium's path and topText are journaled; the count shows how many came.
    int start(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const LONG id = VUtil::GetElement_long(in, 0);
        HeldVariant media, params;
        VUtil::GetElement_VARIANT(in, 1, media.v);
        VUtil::GetElement_VARIANT(in, 2, params.v);
        const LONG count = VUtil::GetArrayLengthEmpty(media.v);
        // Thrown before the journal call, so a request without media leaves no line.
        if (count == 0) throw VekInvalidParameterException(L"No file to stream");
        std::wstring path, top;
        HeldVariant first;
        VUtil::GetElement_VARIANT(media.v, 0, first.v);
        VUtil::FindPair_string(first.v, L"path", path);
        VUtil::FindPair_string(first.v, L"topText", top);
        // Slot 2 is fetched as a raw variant so that its type can be checked: a boolean that is
        // set prints "true", while a false boolean or another type prints "other".
        HeldVariant unread;
        VUtil::GetElement_VARIANT(params.v, 2, unread.v);
        journal(kiv::platform::formatNarrow(
            "StartStream id=%d media=%d port=%d offset=%d path=%s top=%s index=%d slot2=%s audio=%d destination=%s",
            static_cast<int>(id), static_cast<int>(count), static_cast<int>(VUtil::GetElement_long(params.v, 3)),
            static_cast<int>(VUtil::GetElement_long(params.v, 1)), kiv::platform::wideToUtf8(path).c_str(),
            kiv::platform::wideToUtf8(top).c_str(), static_cast<int>(VUtil::GetElement_long(params.v, 0)),
            unread.v.vt == VT_BOOL && unread.v.boolVal ? "true" : "other",
            VUtil::GetElement_bool(params.v, 4) ? 1 : 0,
            kiv::platform::wideToUtf8(VUtil::GetElementWString(params.v, 7)).c_str()));
        HeldVariant answer;
        if (malformed()) {
            // The wrong shape here is an array of 2 elements with none filled in, against 9 in the
            // normal answer.
            VUtil::CreateVariantArray(answer.v, 2);
        } else {
            VUtil::CreateVariantArray(answer.v, 9);
            VUtil::PutElement_wstring(answer.v, 0, L"127.0.0.1");
            VUtil::PutElement_long(answer.v, 1, envInt("KIV_TEST_ENGINE_PORT", 8080));
            VUtil::PutElement_bool(answer.v, 5, true);
        }
        give(out, answer.v);
        return 0;
    }
    // Ends the stream only in the journal; the process keeps running until StopProcess arrives.
    int stopStream(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        journal(kiv::platform::formatNarrow("StopStream id=%d reason=%s", static_cast<int>(VUtil::GetElement_long(in, 0)),
                                            kiv::platform::wideToUtf8(VUtil::GetElementWString(in, 1)).c_str()));
        return 0;
    }
    int stopProcess(const wchar_t*, const VARIANT&, VARIANT*)
    {
        // Written before the signal, since main may begin to shut down as soon as it is released.
        journal("StopProcess");
        stopped.signal();
        return 0;
    }
    int simple(const wchar_t*, const VARIANT&, VARIANT*)
    {
        journal("simple");
        return 0;
    }
    int overlay(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        journal(kiv::platform::formatNarrow("DisplayOverlayText %s for %d",
                                            kiv::platform::wideToUtf8(VUtil::GetElementWString(in, 0)).c_str(),
                                            static_cast<int>(VUtil::GetElement_long(in, 2))));
        return 0;
    }
    /// A detection lasts KIV_TEST_ENGINE_DETECT_MS (0); its begin and end are journaled.
    int detect(const wchar_t*, const VARIANT&, VARIANT*)
    {
        // The journal lock is held per line and not across the sleep, so overlapping detections
        // show up as two begins before an end.
        journal("detect begin");
        std::this_thread::sleep_for(std::chrono::milliseconds(envInt("KIV_TEST_ENGINE_DETECT_MS", 0)));
        journal("detect end");
        return 0;
    }
    int run(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        journal(kiv::platform::formatNarrow("Run rate=%.2f", VUtil::GetElement_R8_double(in, 1)));
        return 0;
    }
    int seek(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        const LONG id = VUtil::GetElement_long(in, 0);
        journal(kiv::platform::formatNarrow("SetSeekPosition id=%d at=%d", static_cast<int>(id),
                                            static_cast<int>(VUtil::GetElement_long(in, 1))));
        // Stream id 404 is the failure case: the seek is journaled as usual, but the service
        // returns 404 instead of 0.
        return id == 404 ? 404 : 0;
    }
    int position(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        HeldVariant answer;
        if (malformed()) {
            // Wrong in two ways: one element instead of two, and text where a number belongs.
            VUtil::CreateVariantArray(answer.v, 1);
            VUtil::PutElement_wstring(answer.v, 0, L"not a number");
        } else {
            VUtil::CreateVariantArray(answer.v, 2);
            VUtil::PutElement_long(answer.v, 0, 2);
            VUtil::PutElement_long(answer.v, 1, 61000);
        }
        give(out, answer.v);
        return 0;
    }
    int index(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 1);
        VUtil::PutElement_long(answer.v, 0, 3);
        give(out, answer.v);
        return 0;
    }
    int specs(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        HeldVariant answer;
        if (malformed()) {
            // Malformed here means a plain integer instead of an array of pairs.
            VariantClear(&answer.v);
            answer.v.vt = VT_I4;
            answer.v.lVal = 7;
        } else {
            VUtil::CreateVariantArray(answer.v, 2);
            VUtil::PutPair(answer.v, 0, L"x", L"640");
            VUtil::PutPair(answer.v, 1, L"destination", L"/rec/final.ts");
        }
        give(out, answer.v);
        return 0;
    }
    int mediumInfo(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 1);
        // Echoes element 1 of the request, so the caller can see that its argument arrived:
        // "a.mp4" comes back as "a.mp4#video/mp4".
        VUtil::PutPair(answer.v, 0, L"MimeType", VUtil::GetElementWString(in, 1) + L"#video/mp4");
        give(out, answer.v);
        return 0;
    }
    int jpeg(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        // Journals only the number of elements in the request, not their content.
        journal(kiv::platform::formatNarrow("JpegFromVideo elements=%d", static_cast<int>(VUtil::GetArrayLength(in))));
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 1);
        VUtil::PutElement_long(answer.v, 0, 1);
        give(out, answer.v);
        return 0;
    }

    std::mutex m_journalLock;
};

} // namespace

int main()
{
    DWORD configured = 0;
    readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivStreamer", L"KSCProcessId", configured);
    // A configured number above 0 wins; with 0 the process's own pid is used. An id of 4711 gives
    // the name "KivStreamerClient4711".
    const long id = configured > 0 ? static_cast<long>(configured) : static_cast<long>(::getpid());
    // Stays alive for 60 seconds without connecting, so a caller sees a running process that never
    // becomes ready.
    if (envInt("KIV_TEST_ENGINE_SILENT", 0) == 1) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(envInt("KIV_TEST_ENGINE_DELAY_MS", 0)));
    TestEngine engine;
    const std::wstring name = kiv::platform::formatWide(L"KivStreamerClient%ld", id);
    // Exit code 2 marks a failed connection, apart from the 0 of the other endings.
    if (engine.Connect(L"127.0.0.1", name.c_str()) != 0) return 2;
    // Bounded: a test that forgets to stop the engine does not leave it behind for long.
    engine.stopped.waitFor(60000);
    // The answer to StopProcess leaves before the satellite goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Leaves the bus while the engine object is still whole, since the handlers use its mutex and
    // its stopped flag.
    engine.Disconnect();
    // The result of the wait is not looked at, so a stop and a timeout both end with 0; the
    // "StopProcess" journal line tells them apart.
    return 0;
}
