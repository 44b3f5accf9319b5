#include "kiv/launcher/ChannelInfo.h"
#include "kiv/launcher/TVChannel.h"

#include <gtest/gtest.h>

TEST(ChannelInfo, StartsEmptyWithUnknownNumbers)
{
    const ChannelInfo channel;
    EXPECT_EQ(channel.getName(), L"");
    EXPECT_EQ(channel.getPath(), L"");
    EXPECT_EQ(channel.getMajor(), -1);
    EXPECT_EQ(channel.getMinor(), -1);
}

TEST(ChannelInfo, ChannelNumberTexts)
{
    struct Case {
        const wchar_t* text;
        int major, minor;
    };
    // Every case starts from 7.8, so that a text that is left alone shows.
    const Case cases[] = {
        {L"", -1, -1},      {L"5", 5, 0},      {L"12.3", 12, 3},  {L"x", 7, 8},      {L"x.4", 7, 4},
        {L"9.y", 9, 8},     {L"250abc", 250, 0}, {L"4.5.6", 4, 5}, {L" 11", 11, 0},   {L"-2.1", -2, 1},
        {L"99999999999", 7, 8}, {L".6", 7, 6},
    };
    for (const Case& c : cases) {
        ChannelInfo channel;
        channel.setChannelNumber(L"7.8");
        channel.setChannelNumber(c.text);
        EXPECT_EQ(channel.getMajor(), c.major) << "text '" << c.text << "'";
        EXPECT_EQ(channel.getMinor(), c.minor) << "text '" << c.text << "'";
    }
}

TEST(TVChannel, FieldsComeInTheRecordsOrderAndCopiesHoldThemAll)
{
    const TVChannel never;
    EXPECT_EQ(never.signalQuality, -1);
    EXPECT_EQ(never.major, -1);
    EXPECT_FALSE(never.enabled);
    const TVChannel scanned{L"News", L"device.tv.atsc/0", 73, 12, 3, true};
    TVChannel assigned;
    assigned = scanned;
    for (const TVChannel& c : {TVChannel(scanned), assigned}) {
        EXPECT_EQ(c.name, L"News");
        EXPECT_EQ(c.path, L"device.tv.atsc/0");
        EXPECT_EQ(c.signalQuality, 73);
        EXPECT_EQ(c.major, 12);
        EXPECT_EQ(c.minor, 3);
        EXPECT_TRUE(c.enabled);
    }
}
