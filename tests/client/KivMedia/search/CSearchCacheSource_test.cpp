// The precaching of the result cache: what categories.xml yields, the order
// of the searches over the users, failures of one search, and abort.
#include "SearchCacheSupport.h"

#include "kiv/search/CSearchCacheSource.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/// One call of the handler: [login, q, fields, groupBy, sortBy, start, count] as texts.
using Call = std::vector<std::wstring>;

// Turns the handler's seven-element argument array into texts, so that a whole call compares with
// one vector equality: elements 0 to 4 are read as strings, 5 and 6 as numbers, and a start of 2
// becomes "2". A wrong length is reported without stopping the conversion.
Call callOf(const VARIANT& in)
{
    Call c;
    EXPECT_EQ(VUtil::GetArrayLength(in), 7);
    for (LONG i = 0; i < 5; ++i) c.push_back(VUtil::GetElementWString(in, i));
    for (LONG i = 5; i < 7; ++i) c.push_back(std::to_wstring(VUtil::GetElement_long(in, i)));
    return c;
}

// Each test writes its own categories file, runs a source on it and compares the recorded calls.
// The recording handler holds a pointer to this fixture, so a source must not outlive it; the
// tests keep theirs in a local variable.
class CacheSourceTest : public ::testing::Test {
protected:
    void SetUp() override { path = libraryFolder() + L"/categories.xml"; }
    void write(const std::string& text)
    {
        // Binary mode puts the bytes on disk exactly as given, and opening truncates, so a test
        // can call this repeatedly and each text replaces the one before.
        FILE* f = std::fopen(kiv::platform::wideToFileName(path).c_str(), "wb");
        // A fatal failure here leaves only this helper; the calling test goes on.
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    /// A source on the test's file whose handler records every call.
    std::unique_ptr<CSearchCacheSource> recordingSource(std::vector<std::wstring> users,
                                                         std::function<void(const Call&)> also = {})
    {
        return std::make_unique<CSearchCacheSource>(
            [this, also](const wchar_t* source, const VARIANT& in, VARIANT*) {
                EXPECT_EQ(std::wstring(source), L"KivMediaV2");
                const Call c = callOf(in);
                {
                    // The lock covers just the recording and is released before the extra callback
                    // runs. A callback that blocks therefore doesn't hold up takenCalls(), and one
                    // that throws has already had its call counted.
                    std::lock_guard<std::mutex> lock(callsLock);
                    calls.push_back(c);
                }
                if (also) also(c);
                return 0;
            },
            std::move(users), path);
    }
    std::vector<Call> takenCalls()
    {
        // Handlers may run on the source's own thread, so the caller gets a copy made under the
        // lock.
        std::lock_guard<std::mutex> lock(callsLock);
        return calls;
    }
    TempRoot root;
    std::wstring path;
    std::mutex callsLock;
    std::vector<Call> calls;
};

TEST_F(CacheSourceTest, TheFileGivesItsSearchesInDocumentOrder)
{
    // Eight outer entries at several depths, of which four give a request. The one with {q} in its
    // query, the one with all fields empty, the one of another type and the one without a type
    // give none. The search nested in the first entry neither adds a request nor replaces the
    // outer query; "10abc" reads as 10 and an empty count as 0.
    write(R"(<?xml version="1.0" encoding="UTF-8"?>
<categories>
  <m type="menu">
    <m type="menu">
      <m type="menu">
        <s type="search"><q>mediaType=audio</q><fields>title,album</fields><groupBy>album</groupBy>
          <start>10abc</start><count></count>
          <inner type="search"><q>title=inner</q></inner>
        </s>
      </m>
    </m>
    <s type="search"><q>title="{q}"</q></s>
    <s type="search"><q></q><groupBy></groupBy><sortBy></sortBy></s>
    <s type="search"><groupBy>artist</groupBy><count>5</count></s>
  </m>
  <s type="search"><q>year=1999</q><sortBy>title</sortBy><sortBy>year</sortBy></s>
  <s type="other"><q>title=ignored</q></s>
  <s><q>title=untyped</q></s>
  <s type="search"><q>genre=Musique</q><fields>titre é</fields></s>
</categories>)");
    const auto requests = CSearchCacheSource::readCategoriesFile(path);
    struct Expected {
        const wchar_t* q;
        const wchar_t* fields;
        const wchar_t* groupBy;
        const wchar_t* sortBy;
        int32_t start;
        int32_t count;
    };
    const Expected expected[] = {
        {L"mediaType=audio", L"title,album", L"album", L"", 10, 0},
        {L"", L"", L"artist", L"", 0, 5},
        {L"year=1999", L"", L"", L"year", 0, 0}, // the later sortBy counts
        {L"genre=Musique", L"titre \u00e9", L"", L"", 0, 0},
    };
    // Fatal on purpose: the loop below indexes the expected array by the number of requests, and a
    // longer result would read past its end.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i]->getQuery(), expected[i].q);
        EXPECT_EQ(requests[i]->getFields(), expected[i].fields);
        EXPECT_EQ(requests[i]->getGroupBy(), expected[i].groupBy);
        EXPECT_EQ(requests[i]->getSortBy(), expected[i].sortBy);
        EXPECT_EQ(requests[i]->getStart(), expected[i].start);
        EXPECT_EQ(requests[i]->getCount(), expected[i].count);
        EXPECT_EQ(requests[i]->getCacheKey().substr(0, 1), L"/"); // no login
    }
}

TEST_F(CacheSourceTest, MalformedOrMissingFilesRunWhatWasReadBeforeTheError)
{
    // The last column counts the entries closed before the error: in the first case two are
    // complete and the third breaks off inside its type attribute, so 2.
    const struct {
        const char* what;
        std::string text;
        std::size_t taken;
    } cases[] = {
        {"cut in the third entry",
         "<c><s type=\"search\"><q>title=a</q></s><s type=\"search\"><q>title=b</q></s><s type=\"sea", 2},
        {"a broken tag after two", "<c><s type=\"search\"><q>title=a</q></s><s type=\"search\"><q>title=b</q></s><<</c>",
         2},
        {"not xml", "this is not xml at all", 0},
        {"empty", "", 0},
        {"no element", "<?xml version=\"1.0\"?>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text);
        EXPECT_EQ(CSearchCacheSource::readCategoriesFile(path).size(), c.taken);
    }
    EXPECT_TRUE(CSearchCacheSource::readCategoriesFile(path + L".missing").empty());
}

TEST_F(CacheSourceTest, EachSearchRunsForEveryUserWithTitleAsDefaultFields)
{
    write("<c><s type=\"search\"><q>title=a</q></s>"
          "<s type=\"search\"><q>title=b</q><fields>album</fields><start>2</start><count>3</count></s>"
          "<s type=\"search\"><groupBy>album</groupBy><sortBy>title</sortBy></s></c>");
    auto source = recordingSource({L"anna", L"bob"});
    source->start();
    source->join();
    // Entries form the outer loop and users the inner one: three entries for two users make six
    // calls. The default applies only where fields are absent, so the second entry keeps album.
    const std::vector<Call> expected = {
        {L"anna", L"title=a", L"title", L"", L"", L"0", L"0"},
        {L"bob", L"title=a", L"title", L"", L"", L"0", L"0"},
        {L"anna", L"title=b", L"album", L"", L"", L"2", L"3"},
        {L"bob", L"title=b", L"album", L"", L"", L"2", L"3"},
        {L"anna", L"", L"title", L"album", L"title", L"0", L"0"},
        {L"bob", L"", L"title", L"album", L"title", L"0", L"0"},
    };
    EXPECT_EQ(takenCalls(), expected);
    // This call runs the searches before it returns, so no join is needed, and the six new calls
    // bring the total to 12.
    EXPECT_EQ(source->PerformPrecachedQueries(), 0); // the file is read anew
    EXPECT_EQ(takenCalls().size(), 12u);
}

TEST_F(CacheSourceTest, AFailingSearchIsLoggedAndTheNextOneRuns)
{
    write("<c><s type=\"search\"><q>title=a</q></s><s type=\"search\"><q>title=b</q></s>"
          "<s type=\"search\"><q>title=c</q></s></c>");
    // One exception of the library's own type and one standard exception; the third search
    // succeeds. Since recording comes first, all three calls are counted, and the run still
    // returns 0.
    auto source = recordingSource({L"anna"}, [](const Call& c) {
        if (c[1] == L"title=a") throw VekNotFoundException(L"Login 'anna' not found");
        if (c[1] == L"title=b") throw std::runtime_error("out of luck");
    });
    CapturedLog log(L"Precache.log");
    EXPECT_EQ(source->PerformPrecachedQueries(), 0);
    EXPECT_EQ(takenCalls().size(), 3u);
    const std::string text = log.text();
    EXPECT_NE(text.find("query threw exception title=a"), std::string::npos) << text;
    EXPECT_NE(text.find("query threw exception title=b"), std::string::npos) << text;
}

TEST_F(CacheSourceTest, AnAbortEndsTheRunAfterTheSearchUnderWay)
{
    write("<c><s type=\"search\"><q>title=a</q></s><s type=\"search\"><q>title=b</q></s></c>");
    // Both flags are shared with the search thread by reference and are declared before the
    // source, so they outlive it.
    std::atomic<bool> inSearch{false};
    std::atomic<bool> release{false};
    auto source = recordingSource({L"anna", L"bob"}, [&](const Call&) {
        inSearch = true;
        // Holds the search open until released, but for 500 rounds of 2 ms at most, about a
        // second, so a failed test can't hang.
        for (int i = 0; i < 500 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    source->start();
    for (int i = 0; i < 500 && !inSearch.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(inSearch.load());
    // The abort below blocks this thread, so the release has to come from another one.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    source->abort(); // returns once the search under way has finished
    releaser.join();
    // Two entries for two users would make four calls; only the first was under way.
    EXPECT_EQ(takenCalls().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(takenCalls().size(), 1u); // nothing after the abort returned

    // The next run starts again from the first entry.
    source->start();
    // The release flag is still set, so the searches of this run pass without waiting.
    source->join();
    const std::vector<Call> all = takenCalls();
    // One call from the aborted run plus four from the full one. The second record is anna with
    // the first entry again, where a resumed run would have gone on with bob.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1][0], L"anna");
    EXPECT_EQ(all[1][1], L"title=a");
}

} // namespace
