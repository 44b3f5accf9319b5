// The encoding profile: the device profile of a request (settings replaced,
// device-limit records parsed and added, bad parameters), live marking,
// pass-through of a transport stream, the output size estimate, the
// fallback count and trimming, the performance index from the settings
// store (in any process locale), and the processor topology it asks for.

#include "ProfileTestSupport.h"

#include "kiv/system/SystemInfo.h"

#include "kiv/foundation/CRegistry.h"

#include "kiv/vek/VekException.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

using namespace profiletest;
using kiv::streamer::AdditionalDeviceInfo;

namespace {

// A device-limit element: pairs whose values are strings, string arrays or other VARIANTs.
struct LimitPair {
    std::string name;
    // A function that fills a VARIANT, rather than a VARIANT itself, lets pairs be copied through
    // initializer lists without sharing a BSTR or an array.
    std::function<void(VARIANT&)> value;
};

std::function<void(VARIANT&)> text(const std::string& s)
{
    // The string is captured by value and a new BSTR is allocated on each call, so the builder can
    // outlive its argument and be run more than once.
    return [s](VARIANT& v) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(wide(s).c_str());
    };
}

// Builds the form in which a limit lists several accepted values, one string per array slot.
std::function<void(VARIANT&)> texts(std::vector<std::string> items)
{
    return [items](VARIANT& v) {
        VUtil::CreateVariantArray(v, static_cast<LONG>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i)
            VUtil::PutElement_wstring(v, static_cast<LONG>(i), wide(items[i]));
    };
}

// Gives the value as VT_I4 instead of text, to show what happens to a limit that is not a string.
std::function<void(VARIANT&)> number(LONG n)
{
    return [n](VARIANT& v) {
        v.vt = VT_I4;
        v.lVal = n;
    };
}

void putElement(VARIANT& element, const std::vector<LimitPair>& pairs)
{
    VUtil::CreateVariantArray(element, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // A new holder for each pair, so no value carries over from one builder to the next.
        HeldVariant value;
        pairs[i].value(value.v);
        VUtil::PutPair_VARIANT(element, static_cast<LONG>(i), wide(pairs[i].name), &value.v);
    }
}

// The limits array of one request: each element built by its own function.
void putLimits(VARIANT& limits, const std::vector<std::function<void(VARIANT&)>>& elements)
{
    // A slot takes whatever its builder leaves, including VT_EMPTY or a bare string, so malformed
    // elements can stand between good ones.
    VUtil::CreateVariantArray(limits, static_cast<LONG>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        HeldVariant element;
        elements[i](element.v);
        VUtil::PutElement_VARIANT(limits, static_cast<LONG>(i), element.v);
    }
}

// An output stream and its medium, as the limit records are matched against them. Whatever the
// constructor does not take is fixed, so a changed match result comes from the width, frame rate,
// channels or size that a case sets.
struct Candidate {
    kiv::streamer::OutputStreamDescriptionInternal d;
    kiv::streamer::MediumDescriptionInternal m;
    Candidate(int width, double fps, int channels = 2)
    {
        d.setFormat("mpegts");
        d.getVideoDescription()->setCodec("h264");
        d.getVideoDescription()->setWidth(width);
        d.getVideoDescription()->setHeight(480);
        d.getVideoDescription()->setFrameRate(fps);
        d.getAudioDescription()->setCodec("aac");
        d.getAudioDescription()->setChannels(channels);
        d.getAudioDescription()->setSampleRate(44100);
    }
};

} // namespace

TEST(EncodingProfileInternal, DeviceLimitsBecomeRecords)
{
    LogCapture log;
    TestProfile profile;
    HeldVariant settings, limits;
    putPairs(settings.v, videoSettings());
    // Five elements give three records, because the two empty ones are dropped. Record 0 is
    // therefore the first element, record 1 the bare string and record 2 the last element.
    putLimits(limits.v, {
        [](VARIANT& e) {
            putElement(e, {{"FORMATS", texts({"mpegts", "mp4"})}, {"maxFPS", text("29.97")}, {"maxWidth", number(320)},
                           {"channels", text("2")}, {"", text("ignored")}, {"unknown", text("1")}});
        },
        [](VARIANT& e) { VUtil::CreateVariantArray(e, 0); }, // empty: no record
        [](VARIANT& e) { e.vt = VT_EMPTY; },                 // empty: no record
        [](VARIANT& e) {                                      // not pairs: a record that matches nothing
            e.vt = VT_BSTR;
            e.bstrVal = SysAllocString(L"formats");
        },
        [](VARIANT& e) { putElement(e, {{"formats", text("mpegts")}, {"width", text("640")}, {"maxSize", text("5000000000")}}); },
    });
    profile.setDeviceProfile(L"", settings.v, limits.v, false);
    const std::vector<AdditionalDeviceInfo*> records = profile.getDeviceLimits();
    ASSERT_EQ(records.size(), 3u);

    struct Case {
        std::size_t record;
        int width;
        double fps;
        int channels;
        uint64_t size;
        int expected;
        const char* why;
    };
    // A match returns 16 here and a mismatch 0. In record 0, 29.97 is cut to 29, so 29.0 passes
    // and 29.5 does not. In record 2, 5000000000 cut to 32 bits would be 705032704 and would
    // wrongly refuse a size of 4000000000.
    const Case cases[] = {
        {0, 640, 29.0, 2, 1000, 16, "a number VARIANT gives no width limit; 29.97 gives 29"},
        {0, 640, 29.5, 2, 1000, 0, "above the truncated maximum frame rate"},
        {0, 640, 25.0, 6, 1000, 0, "channels listed as one string"},
        {1, 640, 25.0, 2, 1000, 0, "an element that holds no pairs matches nothing"},
        {2, 640, 25.0, 2, 4000000000ull, 16, "a size above 32 bits is read whole"},
        {2, 720, 25.0, 2, 1000, 0, "exact width"},
        {2, 640, 25.0, 2, 5000000001ull, 0, "above the maximum size"},
    };
    for (const Case& c : cases) {
        Candidate candidate(c.width, c.fps, c.channels);
        candidate.m.setSize(c.size);
        EXPECT_EQ(records[c.record]->matches(&candidate.d, &candidate.m), c.expected) << c.why;
    }

    // Records add up over updates; a limits VARIANT that is no array adds none.
    HeldVariant none;
    // Neither a plain integer nor an array of length 0 is an error; both leave the three records
    // in place. Passing the first limits again then adds three more, since equal records are not
    // merged.
    none.v.vt = VT_I4;
    profile.setDeviceProfile(L"", settings.v, none.v, false);
    EXPECT_EQ(profile.getDeviceLimits().size(), 3u);
    HeldVariant empty;
    VUtil::CreateVariantArray(empty.v, 0);
    profile.setDeviceProfile(L"", settings.v, empty.v, false);
    EXPECT_EQ(profile.getDeviceLimits().size(), 3u);
    profile.setDeviceProfile(L"", settings.v, limits.v, false);
    EXPECT_EQ(profile.getDeviceLimits().size(), 6u);
}

TEST(EncodingProfileInternal, SettingsThatAreNoArrayFailAndKeepTheEarlierProfile)
{
    LogCapture log;
    TestProfile profile;
    profile.use(with(videoSettings(), {{"videoCodec", "h264"}}), false, L"/tmp/first.flv");
    HeldVariant bad, limits;
    bad.v.vt = VT_BSTR;
    bad.v.bstrVal = SysAllocString(L"x=1");
    putLimits(limits.v, {[](VARIANT& e) { putElement(e, {{"formats", text("flv")}}); }});
    try {
        // The refused call also brings a new destination, a true flag and one valid limit record.
        // The checks below find none of them taken over, so the settings have to be converted
        // before any other state changes.
        profile.setDeviceProfile(L"/tmp/second.flv", bad.v, limits.v, true);
        FAIL() << "no exception";
    } catch (const VekInvalidParameterException& e) {
        EXPECT_EQ(e.getCode(), 1);
        EXPECT_EQ(kiv::platform::wideToUtf8(e.getMessage()), "Variant passed to VUtil::toStringAMap is not an array");
    }
    EXPECT_STREQ(profile.getValue("videoCodec"), "h264");
    EXPECT_EQ(profile.getDestination(), "/tmp/first.flv");
    EXPECT_FALSE(profile.audioOnly());
    EXPECT_TRUE(profile.getDeviceLimits().empty());

    // A new request replaces the whole map.
    profile.use({{"x", "1"}});
    // Unlike the limit records, settings do not add up over requests. A key the new request lacks
    // reads as null, not as an empty string.
    EXPECT_EQ(profile.getValue("videoCodec"), nullptr);
}

TEST(EncodingProfileInternal, ForceLiveOnlyForExactlyOne)
{
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}};
    for (const auto& c : cases) {
        LogCapture log;
        TestProfile profile;
        profile.use(with(videoSettings(), {{"forceLive", c.first}}));
        RawInput input(640, 480, 25.0);
        Prepared p;
        // A plain file path, so a live mark on the source or the output can only come from the
        // forceLive setting.
        p.source.setUrl("/tmp/a-file.avi");
        p.run(profile, input.d);
        EXPECT_EQ(p.source.isLive(), c.second) << c.first;
        EXPECT_EQ(p.outputMedium.isLive(), c.second) << c.first;
    }
}

TEST(EncodingProfileInternal, TransportStreamPassesThroughWithItsSizeAndExtension)
{
    LogCapture log;
    TestProfile profile;
    profile.use(videoSettings());
    kiv::streamer::InputStreamDescriptionInternal input;
    input.setType(kiv::streamer::TRANSPORT_STREAM);
    // Only the video codec is set. The missing audio is what turns the output's audio codec into
    // "none" below.
    input.getVideoDescription()->setCodec("mpeg2video");
    Prepared p;
    p.source.setExtension("ts");
    p.source.setSize(123456789);
    p.source.setDuration(60000);
    p.run(profile, input);
    EXPECT_EQ(profile.totalBitrate(), 123456789u / 60) << "the source's derived bitrate";
    EXPECT_EQ(p.outputMedium.getSize(), 123456789u);
    EXPECT_STREQ(p.outputMedium.getExtension(), "ts");
    EXPECT_STREQ(p.outputMedium.getValue("forceExtension"), "ts");
    // The length is announced as a real number in "%f" form, hence the six decimals after a whole
    // byte count.
    EXPECT_STREQ(p.outputMedium.getValue("forceContentLength"), "123456789.000000");
    EXPECT_STREQ(p.audio()->getCodec(), "none") << "the input has no audio";
    EXPECT_STREQ(p.video()->getCodec(), "mpeg4") << "the settings' codec; nothing else runs";
}

TEST(EncodingProfileInternal, OutputSizeEstimateAndDestination)
{
    LogCapture log;
    TestProfile profile;
    profile.use(with(videoSettings(), {{"videoBitrate", "672000"}, {"audioBitrate", "128000"}, {"bitrate", "800000"}}),
                false, L"/tmp/rec\u00e9.flv");
    RawInput input(640, 480, 25.0);
    Prepared p;
    p.source.setDuration(60000);
    p.run(profile, input.d);
    EXPECT_EQ(profile.totalBitrate(), 800000u);
    // 800000 bits per second over 60000 ms is 800000 * 60 / 8 = 6000000 bytes.
    EXPECT_EQ(p.outputMedium.getSize(), 6000000u);
    // The destination arrives as wide text and is kept as UTF-8, so the single character U+00E9
    // becomes the two bytes C3 A9.
    EXPECT_STREQ(p.output.getStreamText(), "/tmp/rec\xc3\xa9.flv");
    EXPECT_EQ(p.output.getProtocol(), 4);
}

TEST(EncodingProfileInternal, FallbackCountIsClampedWhenReadWhateverTheDecoding)
{
    // Counts are limited to 0 through 4. The last one does not fit 32 bits and must still end at
    // 4.
    const std::pair<const char*, const char*> cases[] = {
        {"1000", "4"}, {"5", "4"}, {"-3", "0"}, {"4", "4"}, {"2", "2"}, {"99999999999", "4"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TestProfile profile;
        profile.use(with(videoSettings(), {{"needLowBitrateStream", c.first}}));
        // Checked before the run as well as after it: the limit is applied when the request is
        // taken in, not while the output is prepared.
        EXPECT_STREQ(profile.getValue("needLowBitrateStream"), c.second) << c.first;
        // Compressed video is passed through: the fallbacks are not trimmed.
        RawInput input(640, 480, 25.0);
        input.d.getVideoDescription()->setCodec("h264");
        Prepared p;
        p.run(profile, input.d);
        EXPECT_STREQ(profile.getValue("needLowBitrateStream"), c.second) << c.first;
        // One log line for each changed value and none for a value in range. The run must not log
        // the same clamp again.
        EXPECT_EQ(log.count("needLowBitrateStream " + std::string(c.first) + " clamped"),
                  std::string(c.first) == c.second ? 0u : 1u)
            << c.first;
    }
}

TEST(EncodingProfileInternal, FallbackTrimmingByMachine)
{
    struct Case {
        uint32_t cores;
        int status;
        double index;
        Pairs fallbacks;
        const char* expected;
    };
    // Four rising bitrates, so the expected strings show which positions survive trimming and not
    // just how many.
    const Pairs four = {{"needLowBitrateStream", "4"}, {"lowVideoBitrate1", "200000"}, {"lowVideoBitrate2", "400000"},
                        {"lowVideoBitrate3", "600000"}, {"lowVideoBitrate4", "800000"}};
    // Keeping two of four leaves the lowest and the highest; keeping three drops 400000, the
    // second. Three are kept only when there are enough cores, a fitting status and an index above
    // 20. In the last three rows absent, zero, negative and repeated bitrates drop out, and the
    // survivor moves to position 1.
    const Case cases[] = {
        {1, 3, 30.0, four, "2 200000 800000"},
        {2, 5, 30.0, four, "3 200000 600000 800000"},
        {2, 3, 30.0, four, "2 200000 800000"},     // no more cores than packages
        {2, 5, 20.0, four, "2 200000 800000"},     // the index must exceed 20
        {8, 7, 30.0, four, "3 200000 600000 800000"}, // restricted affinity counts as above 3
        {1, 3, 10.0, {{"needLowBitrateStream", "2"}, {"lowVideoBitrate2", "300000"}}, "1 300000"},
        {1, 3, 10.0, {{"needLowBitrateStream", "3"}, {"lowVideoBitrate1", "0"}, {"lowVideoBitrate2", "-5"},
                      {"lowVideoBitrate3", "300000"}}, "1 300000"},
        {1, 3, 10.0, {{"needLowBitrateStream", "2"}, {"lowVideoBitrate1", "300000"}, {"lowVideoBitrate2", "300000"}},
         "1 300000"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The core count and status come from the case, so the expected result does not depend on
        // the machine that runs the test.
        TestProfile profile(c.cores, c.status);
        Pairs settings = videoSettings();
        settings.insert(settings.end(), c.fallbacks.begin(), c.fallbacks.end());
        profile.use(with(settings, {{"bitrate", "1500000"}, {"videoBitrate", "1300000"}}));
        profile.setPerformanceIndex(c.index);
        // The input has to be raw video, because compressed video is passed through and its
        // fallbacks would stay untrimmed.
        RawInput input(640, 480, 25.0);
        Prepared p;
        p.run(profile, input.d);
        std::string got = profile.getValue("needLowBitrateStream");
        // Builds the count followed by that many bitrates, for example "2 200000 800000". Entries
        // numbered above the count are not looked at.
        const int count = std::stoi(got);
        for (int n = 1; n <= count; ++n)
            got += std::string(" ") + profile.getValue(("lowVideoBitrate" + std::to_string(n)).c_str());
        EXPECT_EQ(got, c.expected) << c.cores << " cores, status " << c.status << ", PI " << c.index;
        EXPECT_EQ(log.count("EncodingProfileInternal::checkFallbackStreams : " + std::to_string(c.cores) +
                            " cores, HT status " + std::to_string(c.status)),
                  1u);
    }
}

TEST(EncodingProfileInternal, PerformanceIndexFromTheSettingsStoreInAnyLocale)
{
    struct Case {
        const char* value; // null: absent
        double index;
    };
    // An absent value gives the default of 10, but one that is present and unreadable gives 0.
    // "12,5" stops at the comma and gives 12.
    const Case cases[] = {{nullptr, 10.0}, {"25.5", 25.5}, {"abc", 0.0}, {"12,5", 12.0}, {" 7e1", 70.0}};
    for (const Case& c : cases) {
        // A new root for each case, so that a value stored for one case is not read by the next.
        TempRoot root;
        if (c.value) {
            ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config",
                                                            L"KIV.streaming.performanceIndex", wide(c.value)));
        }
        kiv::streamerclient::EncodingProfileInternal profile;
        EXPECT_DOUBLE_EQ(profile.getPerformanceIndex(), c.index) << (c.value ? c.value : "(absent)");
    }

    // A process locale with a decimal comma (as Qt sets the user's) changes
    // neither the reading nor the "%f" of the announced length.
    TempRoot root;
    const std::string folder = root.path() + "/locales";
    // Compiles the locale into the temporary folder, so the test does not depend on which locales
    // the machine has installed.
    const std::string make = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder +
                             "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        KIV_SKIP_OR_FAIL("localedef cannot make de_DE.UTF-8");
    // Must be set before setlocale, which looks in this folder for the compiled locale.
    setenv("LOCPATH", folder.c_str(), 1);
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale is changed.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Proves that printf now writes a comma. Without this check, the tests below could pass simply
    // because the locale had not taken effect.
    char comma[16];
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    EXPECT_STREQ(comma, "1,5") << "the locale is in force";
    // The name begins with "kiv" here and with "KIV" in the loop above. Both are found, so the
    // lookup does not depend on case.
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"kiv.streaming.performanceIndex",
                                                    L"25.5"));
    {
        TestProfile profile;
        profile.use(videoSettings());
        kiv::streamer::InputStreamDescriptionInternal input;
        input.setType(kiv::streamer::TRANSPORT_STREAM);
        Prepared p;
        p.source.setSize(1000);
        p.run(profile, input);
        // Formatting with the process locale would give "1000,000000" here.
        EXPECT_STREQ(p.outputMedium.getValue("forceContentLength"), "1000.000000");
        kiv::streamerclient::EncodingProfileInternal fromStore;
        EXPECT_DOUBLE_EQ(fromStore.getPerformanceIndex(), 25.5);
    }
    // The locale and LOCPATH belong to the whole process, so both are put back for the tests that
    // run after this one.
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");
}

TEST(EncodingProfileInternal, SystemTopologyAgreesWithNprocAndLscpu)
{
    // Returns the command's output without its trailing newlines, so it can be compared with
    // std::to_string. If the pipe cannot be opened the result is empty, which the check below
    // treats as a missing tool.
    const auto output = [](const std::string& command) {
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            ::pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    if (output("command -v lscpu").empty() || output("command -v nproc").empty())
        KIV_SKIP_OR_FAIL("lscpu or nproc is missing (util-linux, coreutils)");
    uint32_t logical = 0, cores = 0, packages = 0;
    const int status = kiv::system::getSystemCpuTopology(logical, cores, packages);
    // Plain nproc counts the processors this process may use, and --all the installed ones. When
    // they differ, status 7 is the only thing checked, because the counts would not describe the
    // same set.
    if (output("nproc") != output("nproc --all")) {
        EXPECT_EQ(status, 7) << "the process may not run on every processor";
        return;
    }
    EXPECT_GE(status, 1);
    EXPECT_LE(status, 6);
    EXPECT_EQ(std::to_string(logical), output("nproc"));
    // lscpu prints one line per logical processor, so threads of one core repeat the same
    // CORE,SOCKET pair and sort -u merges them: 8 processors with two threads per core leave 4
    // lines. The grep removes the header lines.
    EXPECT_EQ(std::to_string(cores), output("lscpu -p=CORE,SOCKET | grep -v '^#' | sort -u | wc -l"));
    EXPECT_EQ(std::to_string(packages), output("lscpu -p=SOCKET | grep -v '^#' | sort -u | wc -l"));
    // Statuses 4 to 6 occur exactly when there are more cores than packages. The trimming test
    // relies on this when it uses 5 for such a machine and 3 for one without.
    EXPECT_EQ(status >= 4 && status <= 6, cores > packages);
}

TEST(EncodingProfileInternal, MalformedLimitElementsAreSkippedWithoutCostPerEntry)
{
    LogCapture log;
    TestProfile profile;
    HeldVariant settings, limits, element, pair, formats;
    putPairs(settings.v, videoSettings());
    // 300000 entries that are no pairs (empty, strings, short arrays), then one real pair.
    constexpr LONG kJunk = 300000;
    // One slot more than the junk entries; the real pair goes into the last slot, index kJunk, so
    // the reader has to get past all the others to find it.
    VUtil::CreateVariantArray(element.v, kJunk + 1);
    // Each step writes a string at i and a one-element array at i + 1, and leaves i + 2 empty.
    // 300000 is divisible by 3, so the last index written is 299998 and the real pair's slot stays
    // free.
    for (LONG i = 0; i < kJunk; i += 3) {
        VUtil::PutElement_wstring(element.v, i, L"formats");
        HeldVariant shortPair;
        VUtil::CreateVariantArray(shortPair.v, 1);
        VUtil::PutElement_VARIANT(element.v, i + 1, shortPair.v);
    }
    VUtil::CreateVariantArray(formats.v, 1);
    VUtil::PutElement_wstring(formats.v, 0, L"mpegts");
    // A pair is an array of two: the name, then its value, which here is itself an array holding
    // one format.
    VUtil::CreateVariantArray(pair.v, 2);
    VUtil::PutElement_wstring(pair.v, 0, L"formats");
    VUtil::PutElement_VARIANT(pair.v, 1, formats.v);
    VUtil::PutElement_VARIANT(element.v, kJunk, pair.v);
    VUtil::CreateVariantArray(limits.v, 2);
    VUtil::PutElement_VARIANT(limits.v, 0, element.v);
    HeldVariant bytes;
    PutBinaryIntoVariant(bytes.v, "abcd", 4); // an array, but of no VARIANTs: no record
    VUtil::PutElement_VARIANT(limits.v, 1, bytes.v);

    const auto start = std::chrono::steady_clock::now();
    profile.setDeviceProfile(L"", settings.v, limits.v, false);
    const auto took = std::chrono::steady_clock::now() - start;
    // 3000 ms over 300001 entries allows about 10 microseconds for each, so costly handling of
    // every bad entry would show up here.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
    const auto records = profile.getDeviceLimits();
    ASSERT_EQ(records.size(), 2u);
    // The candidate's format is mpegts, the one limit that the real pair sets, so record 0 matches
    // only if that pair was reached.
    Candidate candidate(640, 25.0);
    EXPECT_EQ(records[0]->matches(&candidate.d, &candidate.m), 16) << "the one real pair was read";
    EXPECT_EQ(records[1]->matches(&candidate.d, &candidate.m), 0);

    // A limits array of bytes holds no elements at all.
    TestProfile other;
    // Uses a new profile, because records add up and the two from above would hide whether this
    // call added any. The byte array is accepted without an exception although it yields nothing.
    other.setDeviceProfile(L"", settings.v, bytes.v, false);
    EXPECT_TRUE(other.getDeviceLimits().empty());
}
