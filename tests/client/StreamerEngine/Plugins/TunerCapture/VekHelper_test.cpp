// The capture plug-in's satellite on the real bus (the directory loaded in
// process, in a private network namespace): its scan services, progress and
// results to every listener, the library requests to a test "KivMediaV2",
// the checked send's return codes and logs, and the set-top-box request.
#include "kiv/tunercapture/AnalogTuneRequest.h"
#include "kiv/tunercapture/CVekAtl.h"
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/SimulatedCrossbar.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>

using namespace kiv::capture;

namespace {

const std::string kBin = KIV_TUNERCAPTURE_BIN_DIR;

/// A copy of a request's parameters, with the code to answer.
class FunctionService : public VekSatelliteDelegateGeneric {
public:
    using Handler = std::function<int(const wchar_t*, const VARIANT&, VARIANT*)>;
    explicit FunctionService(Handler handler) : m_handler(std::move(handler)) {}
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        return m_handler(source, parameters, result);
    }

private:
    Handler m_handler;
};

/// A satellite that offers the named services, keeps the last parameters of
/// each and answers with the code (and text result) set for it.
class Recorder : public VekSatellite {
public:
    explicit Recorder(std::vector<std::wstring> services) : m_services(std::move(services)) {}
    ~Recorder() override
    {
        Disconnect();
        for (auto& kept : m_last)
            VariantClear(&kept.second);
    }
    void answer(const std::wstring& service, int code, const std::wstring& text = L"")
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_codes[service] = code;
        m_texts[service] = text;
    }
    /// A copy of the last parameters of service (VT_EMPTY when none came).
    bool last(const std::wstring& service, VARIANT& out)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_last.find(service);
        if (it == m_last.end())
            return false;
        VariantCopy(&out, &it->second);
        return true;
    }
    int calls(const std::wstring& service)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls[service];
    }

protected:
    void DeclareServices() override
    {
        for (const std::wstring& service : m_services) {
            AddService(service.c_str(), L"", new FunctionService([this, service](const wchar_t*, const VARIANT& in, VARIANT* out) {
                std::lock_guard<std::mutex> hold(m_lock);
                ++m_calls[service];
                VariantClear(&m_last[service]);
                VariantCopy(&m_last[service], &in);
                if (!m_texts[service].empty() && out) {
                    VariantClear(out);
                    out->vt = VT_BSTR;
                    out->bstrVal = SysAllocString(m_texts[service].c_str());
                }
                return m_codes[service];
            }));
        }
    }

private:
    std::vector<std::wstring> m_services;
    std::mutex m_lock;
    std::map<std::wstring, VARIANT> m_last;
    std::map<std::wstring, int> m_codes, m_calls;
    std::map<std::wstring, std::wstring> m_texts;
};

class Handler : public VekScanHandler {
public:
    int StartTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT*) override
    {
        this->source = source ? source : L"";
        value = VUtil::GetElement_int(parameters, 0);
        return 7;
    }
    int StopTVScan(const wchar_t*, const VARIANT&, VARIANT*) override { return 8; }
    int SetTunerInputSource(const wchar_t*, const VARIANT&, VARIANT*) override { return 9; }
    std::wstring source;
    int value{0};
};

/// A helper whose bus answers with a return code that is no integer array.
class BadReplies : public VekHelper {
public:
    LONG Request(const wchar_t*, const wchar_t*, const VARIANT&, VARIANT*, VEKFLAGS, VARIANT* codes) override
    {
        VariantClear(codes);
        codes->vt = VT_BSTR;
        codes->bstrVal = SysAllocString(L"no codes");
        return 0;
    }
};

class BusNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest TunerCapture.BusEndpointNetns)";
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
    }
    void TearDown() override
    {
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    }
    /// Sends service with one I4 parameter to destination; the return code.
    static LONG ask(VekSatellite& from, const std::wstring& destination, const wchar_t* service, int value)
    {
        HeldVariant in, out, codes;
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_int(in.v, 0, value);
        EXPECT_EQ(from.Request(destination.c_str(), service, in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
        return VUtil::GetSingleRetcode(codes.v);
    }

    TempRoot m_root;
    bool m_directory{false};
};

class Client : public VekSatellite {
protected:
    void DeclareServices() override {}
};

TEST_F(BusNetns, ScanServicesAnswerOneUntilTheHandlerIsSet)
{
    VekHelper helper;
    ASSERT_TRUE(helper.isConnected());
    const std::wstring prefix = L"TunerCapture" + std::to_wstring(::getpid());
    EXPECT_EQ(helper.name().rfind(prefix, 0), 0u);
    EXPECT_GT(helper.name().size(), prefix.size()) << "the tick count follows";
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"SetupWizard"), 0);
    for (const wchar_t* service : {L"StartTVScan", L"StopTVScan", L"SetTunerInputSource"})
        EXPECT_EQ(ask(client, helper.name(), service, 1), 1) << service;
    Handler handler;
    helper.setScanHandler(&handler);
    EXPECT_EQ(ask(client, helper.name(), L"StartTVScan", 42), 7);
    EXPECT_EQ(handler.source, L"SetupWizard");
    EXPECT_EQ(handler.value, 42);
    EXPECT_EQ(ask(client, helper.name(), L"StopTVScan", 0), 8);
    EXPECT_EQ(ask(client, helper.name(), L"SetTunerInputSource", 0), 9);
    client.Disconnect();
}

TEST_F(BusNetns, ProgressAndResultsReachEveryListenerAndCodesAreChecked)
{
    VekHelper helper;
    Recorder wizard({L"TVScanCallback", L"TVScanResult"});
    ASSERT_EQ(wizard.Connect(L"127.0.0.1", L"Wizard"), 0);
    {
        LogCapture log;
        EXPECT_EQ(helper.TVScanCallback(2, 10, L"One", L"tuner://dvbt/474000", 80), 0);
        EXPECT_EQ(log.text().find("VEKRequest"), std::string::npos) << "a code of 0 is not logged";
    }
    HeldVariant progress;
    ASSERT_TRUE(wizard.last(L"TVScanCallback", progress.v));
    ASSERT_EQ(VUtil::GetArrayLength(progress.v), 5);
    EXPECT_EQ(VUtil::GetElement_int(progress.v, 0), 2);
    EXPECT_EQ(VUtil::GetElement_int(progress.v, 1), 10);
    EXPECT_EQ(VUtil::GetElementWString(progress.v, 2), L"One");
    EXPECT_EQ(VUtil::GetElementWString(progress.v, 3), L"tuner://dvbt/474000");
    EXPECT_EQ(VUtil::GetElement_int(progress.v, 4), 80);

    ASSERT_EQ(helper.TVScanResult(L"tuner://dvbt", {{L"One", L"p1", 80, L"1"}, {L"Two", L"p2", 55, L"2"}}), 0);
    HeldVariant result, list, second;
    ASSERT_TRUE(wizard.last(L"TVScanResult", result.v));
    EXPECT_EQ(VUtil::GetElementWString(result.v, 0), L"tuner://dvbt");
    VUtil::GetElement_VARIANT(result.v, 1, list.v);
    ASSERT_EQ(VUtil::GetArrayLength(list.v), 2);
    VUtil::GetElement_VARIANT(list.v, 1, second.v);
    EXPECT_EQ(VUtil::GetElementWString(second.v, 0), L"Two");
    EXPECT_EQ(VUtil::GetElementWString(second.v, 1), L"p2");
    EXPECT_EQ(VUtil::GetElement_int(second.v, 2), 55);
    EXPECT_EQ(VUtil::GetElementWString(second.v, 3), L"2");

    wizard.answer(L"TVScanCallback", 5);
    LogCapture log;
    EXPECT_EQ(helper.TVScanCallback(3, 10, L"Two", L"p2", 0), 5);
    const std::string text = log.text();
    EXPECT_NE(text.find("VEKRequest 'TVScanCallback' response code: 5"), std::string::npos);
    EXPECT_NE(text.find("TVScanCallback vek request: 5"), std::string::npos);
    wizard.Disconnect();
}

TEST_F(BusNetns, CaptureDevicesBecomeMediaOfTheLibrary)
{
    VekHelper helper;
    Recorder library({L"AddMedium", L"RemoveImportedMedium"});
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    library.answer(L"AddMedium", 0, L"m42");
    std::wstring id;
    EXPECT_EQ(CVekAtl::AddMedium(&helper, L"", L"", L"tv", L"", L"T", id, false), 1);
    EXPECT_EQ(CVekAtl::AddMedium(&helper, L"", L"tuner://a", L"", L"", L"T", id, false), 1);
    EXPECT_EQ(library.calls(L"AddMedium"), 0) << "nothing is sent without a path or a media type";

    ASSERT_EQ(CVekAtl::AddMedium(&helper, L"", L"tuner://a", L"tv", L"", L"Card", id, true), 0);
    EXPECT_EQ(id, L"m42");
    HeldVariant in, pairs, pair;
    ASSERT_TRUE(library.last(L"AddMedium", in.v));
    ASSERT_EQ(VUtil::GetArrayLength(in.v), 4);
    EXPECT_EQ(VUtil::GetElementWString(in.v, 0), L"TunerCapture");
    VUtil::GetElement_VARIANT(in.v, 1, pairs.v);
    ASSERT_EQ(VUtil::GetArrayLength(pairs.v), 4);
    const wchar_t* names[] = {L"path", L"mediaType", nullptr, L"title"};
    const wchar_t* values[] = {L"tuner://a", L"tv", nullptr, L"Card"};
    for (LONG i = 0; i < 4; ++i) {
        VariantClear(&pair.v);
        VUtil::GetElement_VARIANT(pairs.v, i, pair.v);
        if (!names[i]) {
            EXPECT_EQ(pair.v.vt, VT_EMPTY) << "an empty mime type leaves its pair out";
            continue;
        }
        EXPECT_EQ(VUtil::GetElementWString(pair.v, 0), names[i]);
        EXPECT_EQ(VUtil::GetElementWString(pair.v, 1), values[i]);
    }
    HeldVariant login;
    VUtil::GetElement_VARIANT(in.v, 2, login.v);
    EXPECT_EQ(login.v.vt, VT_EMPTY) << "no login, no element";
    EXPECT_TRUE(VUtil::GetElement_bool(in.v, 3));

    ASSERT_EQ(CVekAtl::RemoveImportedMedium(&helper, L"anna", L"m42", true), 0);
    HeldVariant removal, medium, logins;
    ASSERT_TRUE(library.last(L"RemoveImportedMedium", removal.v));
    ASSERT_EQ(VUtil::GetArrayLength(removal.v), 5);
    VUtil::GetElement_VARIANT(removal.v, 1, medium.v);
    VUtil::GetElement_VARIANT(medium.v, 0, pair.v);
    EXPECT_EQ(VUtil::GetElementWString(pair.v, 0), L"kivMediumId");
    EXPECT_EQ(VUtil::GetElementWString(pair.v, 1), L"m42");
    VUtil::GetElement_VARIANT(removal.v, 2, logins.v);
    EXPECT_EQ(VUtil::GetElementWString(logins.v, 0), L"anna");
    EXPECT_FALSE(VUtil::GetElement_bool(removal.v, 3));
    EXPECT_TRUE(VUtil::GetElement_bool(removal.v, 4));

    library.answer(L"AddMedium", 3);
    LogCapture log;
    EXPECT_EQ(CVekAtl::AddMedium(&helper, L"", L"tuner://b", L"tv", L"video/mp2t", L"B", id, false), 3);
    EXPECT_NE(log.text().find("CVekAtl::AddMedium vek call failed 0x3"), std::string::npos);
    library.Disconnect();
}

TEST_F(BusNetns, AReplyWithoutCodesGivesMinusOneAndBothLines)
{
    LogCapture log;
    BadReplies helper;
    HeldVariant in, out;
    VUtil::CreateVariantArray(in.v, 0);
    EXPECT_EQ(helper.sendRequest(L"KivMediaV2", L"AddMedium", in.v, &out.v, 0), -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("VEKRequest 'AddMedium' exception in RetCode"), std::string::npos);
    EXPECT_NE(text.find("VEKRequest 'AddMedium' response code: FFFFFFFF"), std::string::npos);
}

TEST_F(BusNetns, TheSetTopBoxIsAskedAndAnAbsentOneCostsNoWait)
{
    VekHelper helper;
    // An analog card with a set-top box on S-Video.
    FilterGraph graph;
    auto crossbar = std::make_shared<SimulatedCrossbar>(L"crossbar");
    auto capture = std::make_shared<SimulatedCaptureFilter>(L"capture", SimulatedCaptureFilter::Output::Raw);
    graph.addFilter(crossbar, L"");
    graph.addFilter(capture, L"");
    graph.connect(crossbar->pins()[5], capture->pins()[0]);
    CaptureGraphBuilder builder(&graph);
    AnalogTuneRequest request(capture, &builder, &helper);
    request.setTuningSpace(2);
    ASSERT_EQ(request.init(L""), 0);

    // No infra-red program: the bus says so at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.setChannel(L"12", nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    Recorder infrared({L"STBTuneToChannel"});
    ASSERT_EQ(infrared.Connect(L"127.0.0.1", L"KivIR"), 0);
    infrared.answer(L"STBTuneToChannel", 4);
    EXPECT_EQ(request.setChannel(L"12", nullptr), 0) << "the answer is not looked at";
    HeldVariant channel;
    ASSERT_TRUE(infrared.last(L"STBTuneToChannel", channel.v));
    EXPECT_EQ(channel.v.vt, VT_I4);
    EXPECT_EQ(channel.v.lVal, 12);
    infrared.Disconnect();
}

} // namespace
