// The table of stream parameter keys: stored lower-cased and found in any
// case, the required ones, the keys passed through to the plug-ins, and the
// protocol numbers with their scheme texts.

#include "kiv/streamerclient/StreamParameterKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kiv::streamerclient;

TEST(StreamParameterKeys, TableIsLowerCasedFoundInAnyCaseAndNamesTheRequiredKeys)
{
    std::set<std::string> required, all;
    for (std::size_t i = 0; i < kReadSettingKeyCount; ++i) {
        const SettingKey& k = kReadSettingKeys[i];
        const std::string key = k.key;
        for (char c : key)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << key;
        EXPECT_TRUE(all.insert(key).second) << key << " twice";
        EXPECT_NE(std::string(k.whenAbsent), "") << key;
        if (k.required)
            required.insert(key);
    }
    EXPECT_EQ(required, (std::set<std::string>{"x", "y", "videocodec", "audiocodec", "videoextension", "audioextension",
                                               "videocontainer", "audiocontainer"}));
    for (std::size_t i = 0; i < kPassThroughSettingKeyCount; ++i)
        EXPECT_EQ(all.count(kPassThroughSettingKeys[i]), 0u) << kPassThroughSettingKeys[i] << " is read, not passed";

    const SettingKey* codec = findSettingKey("VideoCodec");
    ASSERT_NE(codec, nullptr);
    EXPECT_STREQ(codec->key, keys::kVideoCodec);
    EXPECT_EQ(codec->type, SettingType::Text);
    EXPECT_EQ(findSettingKey("MAXFPS")->type, SettingType::Real);
    EXPECT_EQ(findSettingKey("needLowBitrateStream")->type, SettingType::Integer);
    EXPECT_EQ(findSettingKey("mpegTSMethod"), nullptr) << "passed through, not read";
    EXPECT_EQ(findSettingKey(nullptr), nullptr);
}

TEST(StreamParameterKeys, ProtocolSchemes)
{
    const std::pair<int, const char*> cases[] = {
        {0, "http://"}, {1, "mms://"}, {2, "rtsp://"}, {3, "mmsh11://"}, {4, "file://"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(protocolScheme(c.first), c.second) << c.first;
    EXPECT_EQ(protocolScheme(5), nullptr);
    EXPECT_EQ(protocolScheme(-1), nullptr);
}
