// The "tuner://" entry: which channel a tuner's own stream opens, from the
// channels the TV inputs opened and scanned before.
#include "kiv/tunercapture/ScanEntry.h"

#include "kiv/tunercapture/PredefinedTunerPlugin.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The URL that "tuner://<type>/#/name/#/path" asks the opener for.
std::wstring opened(const std::wstring& mediumType)
{
    std::wstring asked;
    startScanForDevice(L"tuner://" + mediumType + L"/#/Kiv Tuner/#/path", [&](const std::wstring& url) {
        asked = url;
        return HRESULT(0);
    });
    return asked;
}

TEST(TunerEntry, ATunerPlaysTheChannelLastOpenedOrFirstScannedElseItsDefault)
{
    TempRoot root;
    EXPECT_EQ(opened(L"tv.channel.dvbt"), L"device://tv.channel.dvbt/#/49000/-1/-1/-1/-1");
    EXPECT_EQ(opened(L"tv.channel.atsc"), L"device://tv.channel.atsc/#/4/-1/-1");

    // A scan that found channels: its first one.
    PredefinedTunerPlugin plugin;
    plugin.scanResult(L"tuner://tv.channel.dvbt/#/Kiv Tuner/#/path",
                      {{L"Kiv One", L"device://tv.channel.dvbt/#/506000/8/8449/4097/101", 80, L"506000"},
                       {L"Kiv Two", L"device://tv.channel.dvbt/#/514000/8/8449/4098/201", 80, L"514000"}});
    EXPECT_EQ(opened(L"tv.channel.dvbt"), L"device://tv.channel.dvbt/#/506000/8/8449/4097/101");
    plugin.scanResult(L"tuner://tv.channel.dvbt/#/Kiv Tuner/#/path", {});
    EXPECT_EQ(opened(L"tv.channel.dvbt"), L"device://tv.channel.dvbt/#/506000/8/8449/4097/101")
        << "a scan that found nothing keeps the channel";

    // URLs that name no tuner channel are not kept; a channel of one type
    // never plays on another.
    struct Case {
        const wchar_t* url;
        const wchar_t* dvbt;
    } const cases[] = {
        {L"device://tv.channel.dvbt/#/514000/8/8449/4098/201", L"device://tv.channel.dvbt/#/514000/8/8449/4098/201"},
        {L"device://tv.webcam/#/Kiv Webcam/#/@device:sim:#usb_cam", L"device://tv.channel.dvbt/#/514000/8/8449/4098/201"},
        {L"device://tv.channel.dvbt/#/", L"device://tv.channel.dvbt/#/514000/8/8449/4098/201"},
        {L"tuner://tv.channel.dvbt/#/506000", L"device://tv.channel.dvbt/#/514000/8/8449/4098/201"},
        {L"device://tv.channel.atsc/#/7/7/1", L"device://tv.channel.dvbt/#/514000/8/8449/4098/201"},
    };
    for (const Case& c : cases) {
        rememberTunerChannel(c.url);
        EXPECT_EQ(opened(L"tv.channel.dvbt"), c.dvbt) << c.url;
    }
    EXPECT_EQ(opened(L"tv.channel.atsc"), L"device://tv.channel.atsc/#/7/7/1");
    EXPECT_EQ(opened(L"tv.channel.analog"), L"device://tv.channel.analog/#/4");
}

} // namespace
