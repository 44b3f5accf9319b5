#include "kiv/store/PropertyQueue.h"

#include "kiv/platform/Tick.h"

#include <gtest/gtest.h>

#include <string>

namespace {

VectorInfo_s mapOf(const std::wstring& name, const std::wstring& value) { return VectorInfo_s{{name, value}}; }

class PropertyQueueTest : public ::testing::Test {
protected:
    void SetUp() override { clearPropertyQueue(); }
    void TearDown() override { clearPropertyQueue(); }
    std::wstring takeName()
    {
        VectorInfo_s out;
        if (!takePropertyQueue(out, 25) || out.empty()) return L"";
        return out.begin()->first;
    }
};

TEST_F(PropertyQueueTest, PriorityPushesGoFirst)
{
    pushPropertyQueue(mapOf(L"one", L"1"));
    pushPropertyQueue(mapOf(L"two", L"2"));
    pushPropertyQueueIfChanged(mapOf(L"first", L"x"), nullptr, nullptr);
    pushPropertyQueueIfChanged(mapOf(L"zero", L"x"), nullptr, nullptr);
    EXPECT_EQ(takeName(), L"zero");
    EXPECT_EQ(takeName(), L"first");
    EXPECT_EQ(takeName(), L"one");
    EXPECT_EQ(takeName(), L"two");
    EXPECT_EQ(takeName(), L"");
}

TEST_F(PropertyQueueTest, SameValueAtTheHeadIsDropped)
{
    pushPropertyQueue(mapOf(L"one", L"1"));
    pushPropertyQueueIfChanged(mapOf(L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"), L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    pushPropertyQueueIfChanged(mapOf(L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"), L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    EXPECT_EQ(takeName(), L"PAUSE_REQUEST");
    EXPECT_EQ(takeName(), L"one");
    EXPECT_EQ(takeName(), L"");
}

TEST_F(PropertyQueueTest, TimedTakeOfAnEmptyQueueWaits)
{
    VectorInfo_s out;
    const uint32_t started = kiv::platform::GetTickCount();
    EXPECT_FALSE(takePropertyQueue(out, 25));
    const uint32_t took = kiv::platform::GetTickCount() - started;
    EXPECT_GE(took, 20u);
    EXPECT_LT(took, 2000u);
}

} // namespace
