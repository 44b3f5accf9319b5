#pragma once
// Checks shared by the tests of the TV pages' client (KivTVXMLInterface),
// whether it talks to stand-ins or to the real TV-guide module.

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The code and message of what call threw; code 12345 when nothing.
inline std::pair<int, std::wstring> thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KivAPIException& e) {
        return {e.getCode(), e.getMessage()};
    }
    return {12345, L""};
}

/// A channel as the client should give it (signal quality always -1).
struct ExpectedChannel {
    const wchar_t* name;
    const wchar_t* path;
    int major, minor;
    bool enabled;
};

inline void expectChannels(const std::vector<TVChannel>& channels, const std::vector<ExpectedChannel>& expected)
{
    ASSERT_EQ(channels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(channels[i].name, expected[i].name);
        EXPECT_EQ(channels[i].path, expected[i].path);
        EXPECT_EQ(channels[i].major, expected[i].major);
        EXPECT_EQ(channels[i].minor, expected[i].minor);
        EXPECT_EQ(channels[i].signalQuality, -1);
        EXPECT_EQ(channels[i].enabled, expected[i].enabled);
    }
}
