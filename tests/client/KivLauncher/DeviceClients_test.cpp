// The media server switch, the device detection requests, the webcams and
// the TV tuners against stand-ins of "KivDMS", "KivStreamer" and
// "KivMediaV2" on a real bus (the project's directory in this process, in a
// private network namespace).

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivDMSInterface.h"
#include "kiv/launcher/KivStreamerInterface.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/WebcamManager.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "ClientBus.h"
#include "LogCapture.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

namespace {

/// Runs call and gives the exception it threw; code 12345 when none.
KivAPIException thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KivAPIException& e) {
        return e;
    }
    return KivAPIException(12345, L"nothing thrown");
}

std::wstring message(const std::function<void()>& call) { return thrown(call).getMessage(); }

const wchar_t* const kRefused = L"Vek error detected in VUtil::CheckSingleRetcode : hr = 5 - 0x5";

class DeviceClientNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivlauncher_device_clients_netns)";
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(dms.Connect(L"127.0.0.1", L"KivDMS"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"KivControlPanel"), 0);
    }
    void TearDown() override
    {
        client.Disconnect();
        dms.Disconnect();
        streamer.Disconnect();
        media.Disconnect();
        m_directory.reset();
    }

    /// Element index of the last input of service on stub.
    static void element(StubKivMedia& stub, const wchar_t* service, long index, HeldVariant& value)
    {
        HeldVariant input;
        stub.lastInput(service, input.v);
        VariantClear(&value.v);
        VUtil::GetElement_VARIANT(input.v, static_cast<LONG>(index), value.v);
    }

    TempRoot root;
    LogCapture log;
    StubKivMedia media;
    StubKivMedia streamer{{L"DetectWebcams", L"DetectTVTuners"}};
    StubKivMedia dms{{L"GetUPnPAVMediaServer", L"SetUPnPAVMediaServer"}};
    ClientSatellite client;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(DeviceClientNetns, TheMediaServerSwitchSendsAndReadsABoolean)
{
    const KivDMSInterface server(&client);
    for (const bool on : {false, true}) {
        server.enableUPnP(on);
        HeldVariant sent;
        element(dms, L"SetUPnPAVMediaServer", 0, sent);
        EXPECT_EQ(sent.v.vt, VT_BOOL);
        EXPECT_EQ(sent.v.boolVal, on ? VARIANT_TRUE : VARIANT_FALSE);
        dms.reply(L"GetUPnPAVMediaServer", 0, [on](VARIANT& out) {
            VUtil::CreateVariantArray(out, 1);
            VUtil::PutElement_bool(out, 0, on);
        });
        EXPECT_EQ(server.isUPnPEnabled(), on);
    }
    dms.reply(L"GetUPnPAVMediaServer", 0, [](VARIANT& out) { StubKivMedia::texts(out, {L"true"}); });
    EXPECT_EQ(message([&] { server.isUPnPEnabled(); }), L"Element is not a bool");
    dms.reply(L"SetUPnPAVMediaServer", 5);
    EXPECT_EQ(message([&] { server.enableUPnP(true); }), kRefused);
    EXPECT_EQ(thrown([] { KivDMSInterface(nullptr).isUPnPEnabled(); }).getCode(), -1);
}

TEST_F(DeviceClientNetns, DetectionRequestsAndTheirFailures)
{
    const KivStreamerInterface detector(&client);
    detector.detectWebcams(L"anna");
    detector.detectTuners();
    HeldVariant sent;
    streamer.lastInput(L"DetectWebcams", sent.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(sent.v, 0)), L"anna");
    EXPECT_EQ(streamer.calls(L"DetectTVTuners"), 1);

    const std::wstring startError = L"Error while starting Kiv";
    EXPECT_EQ(message([] { KivStreamerInterface(nullptr).detectWebcams(L"anna"); }), startError);
    streamer.reply(L"DetectTVTuners", 5);
    EXPECT_EQ(message([&] { detector.detectTuners(); }), kRefused);

    // Neither satellite on the bus: the bus answers for it, and the request
    // fails at once instead of hanging.
    streamer.Disconnect();
    dms.Disconnect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(thrown([&] { detector.detectTuners(); }).getCode(), -1);
    EXPECT_EQ(thrown([&] { KivDMSInterface(&client).isUPnPEnabled(); }).getCode(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(35));
    EXPECT_NE(log.text().find("[KivStreamerInterface::detectTuners] Unexpected error: "), std::string::npos);
}

TEST_F(DeviceClientNetns, WebcamsAreListedAndNetworkCamerasKeptAsMedia)
{
    const std::wstring url = L"http://cam:s3cr3t@192.0.2.7/video.mjpg";
    media.reply(L"SearchMedia", 0, [url](VARIANT& out) {
        StubKivMedia::searchAnswer(out, 2, {L"title", L"mediaType", L"path"},
                                   {{L"11", L"Desk camera", L"tv.webcam", L"/dev/video0"}, {L"12", L"Garden", L"tv.webcam.web", url}, {}});
    });
    const WebcamManager webcams(&client);
    const std::list<Webcam> listed = webcams.getWebcams(L"anna");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.front().getId(), L"11");
    EXPECT_EQ(listed.front().getName(), L"Desk camera");
    EXPECT_EQ(listed.front().getUrl(), L"");
    EXPECT_EQ(listed.front().isIP(), 0);
    EXPECT_EQ(listed.back().getUrl(), url);
    EXPECT_EQ(listed.back().isIP(), 1);
    HeldVariant query;
    media.lastInput(L"SearchMedia", query.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(query.v, 1)), L"mediaType=\"tv.webcam\"");
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(query.v, 2)), L"title,mediaType,path");

    Webcam garden(L"12");
    garden.setName(L"Garden");
    garden.setUrl(url);
    webcams.addIPWebcam(L"anna", garden);
    HeldVariant added;
    media.lastInput(L"AddMedia", added.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(added.v, 0)), L"web");
    HeldVariant list, medium;
    VUtil::GetElement_VARIANT(added.v, 1, list.v);
    VUtil::GetElement_VARIANT(list.v, 0, medium.v);
    for (const auto& [index, name, value] : {std::tuple<long, const wchar_t*, std::wstring>{0, L"title", L"Garden"},
                                             {1, L"path", url}, {2, L"mediaType", L"tv.webcam.web"}}) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(medium.v, static_cast<LONG>(index), pair.v);
        EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(pair.v, 0)), name);
        EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(pair.v, 1)), value);
    }
    EXPECT_EQ(VUtil::GetElement_long(added.v, 3), 1);
    EXPECT_EQ(VUtil::GetElement_long(added.v, 6), 50);

    // A local webcam is renamed only: the address pair stays empty.
    Webcam desk(L"11");
    desk.setName(L"Desk");
    webcams.editWebcam(L"anna", desk);
    HeldVariant attributes, second;
    element(media, L"SetMediaAttributes", 2, attributes);
    EXPECT_EQ(attributes.v.vt, VT_ARRAY | VT_VARIANT);
    VUtil::GetElement_VARIANT(attributes.v, 1, second.v);
    EXPECT_EQ(second.v.vt, VT_EMPTY);
    webcams.editWebcam(L"anna", garden);
    element(media, L"SetMediaAttributes", 2, attributes);
    VariantClear(&second.v);
    VUtil::GetElement_VARIANT(attributes.v, 1, second.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(second.v, 1)), url);

    webcams.removeWebcam(L"anna", desk);
    HeldVariant removed;
    media.lastInput(L"DeleteMedia", removed.v);
    HeldVariant ids;
    element(media, L"DeleteMedia", 1, ids);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(ids.v, 0)), L"11");
    EXPECT_EQ(VUtil::GetElement_long(removed.v, 2), 0);
    EXPECT_EQ(VUtil::GetElement_long(removed.v, 3), 1);
    EXPECT_EQ(log.text().find("s3cr3t"), std::string::npos);
}

TEST_F(DeviceClientNetns, RefusedChangesAndWrongAnswersThrow)
{
    const WebcamManager webcams(&client);
    Webcam cam(L"12");
    cam.setName(L"Garden");
    cam.setUrl(L"http://u:p@192.0.2.7/");
    for (const wchar_t* service : {L"AddMedia", L"SetMediaAttributes", L"DeleteMedia"})
        media.reply(service, 5);
    EXPECT_EQ(message([&] { webcams.addIPWebcam(L"anna", cam); }), kRefused);
    EXPECT_EQ(message([&] { webcams.editWebcam(L"anna", cam); }), kRefused);
    EXPECT_EQ(message([&] { webcams.removeWebcam(L"anna", cam); }), kRefused);
    EXPECT_EQ(message([] { WebcamManager(nullptr).getWebcams(L"anna"); }), L"Vek pointer is NULL");

    // Answers of the wrong shape: an exception, never a part of the list.
    using Filler = StubKivMedia::Filler;
    const Filler shapes[] = {
        [](VARIANT& out) { StubKivMedia::texts(out, {L"1", L"2", L"3"}); },
        [](VARIANT& out) { StubKivMedia::searchAnswer(out, 1, {L"title"}, {{L"11", L"Desk", L"tv.webcam"}, {L"12"}}); },
        [](VARIANT& out) {
            StubKivMedia::searchAnswer(out, 1, {L"title"}, {{L"11", L"Desk", L"tv.webcam"}});
            HeldVariant notAList;
            notAList.v.vt = VT_I4;
            notAList.v.lVal = 3;
            StubKivMedia::replaceElement(out, 4, notAList.v);
        },
    };
    for (const Filler& shape : shapes) {
        media.reply(L"SearchMedia", 0, shape);
        EXPECT_EQ(thrown([&] { webcams.getWebcams(L"anna"); }).getCode(), -1);
    }
}

TEST_F(DeviceClientNetns, TheDigitalTunerIsTheAtscOneAndNoTunerIsNoError)
{
    const TVManager tv(&client);
    media.reply(L"SearchMedia", 0, [](VARIANT& out) {
        StubKivMedia::searchAnswer(out, 1, {L"id", L"title", L"path", L"mediaType"},
                                   {{L"11", L"Tuner A", L"/dev/dvb/adapter0", L"device.tv.atsc"}});
    });
    // The stand-in answers every query alike: the first asked for is taken.
    const std::unique_ptr<TunerInfo> digital = tv.getDigitalTuner(L"anna");
    ASSERT_TRUE(digital);
    EXPECT_EQ(digital->type, L"digital");
    EXPECT_EQ(digital->path, L"/dev/dvb/adapter0");
    HeldVariant query;
    media.lastInput(L"SearchMedia", query.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(query.v, 1)), L"mediaType=\"device.tv.atsc\"");
    EXPECT_EQ(media.calls(L"SearchMedia"), 1);

    media.reply(L"SearchMedia", 0, [](VARIANT& out) { StubKivMedia::searchAnswer(out, 0, {L"title", L"path", L"mediaType"}, {}); });
    EXPECT_FALSE(tv.getDigitalTuner(L"anna"));
    EXPECT_FALSE(tv.getAnalogTuner(L"anna"));
    EXPECT_EQ(media.calls(L"SearchMedia"), 4); // atsc, then dvbt, then analog
    media.lastInput(L"SearchMedia", query.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(query.v, 1)), L"mediaType=\"device.tv.analog\"");

    media.reply(L"SearchMedia", 5);
    EXPECT_NE(message([&] { tv.getAnalogTuner(L"anna"); }).find(kRefused), std::wstring::npos);
    tv.detectTuners();
    EXPECT_EQ(streamer.calls(L"DetectTVTuners"), 1);
}
