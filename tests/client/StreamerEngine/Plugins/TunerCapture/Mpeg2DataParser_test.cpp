// The table parser on crafted sections (descriptors, lying lengths, the
// 32-audio limit, VCT records) and on real multiplexes written by ffmpeg and
// read through the tuner's sections filter.
#include "kiv/tunercapture/Mpeg2DataParser.h"

#include "kiv/platform/capture/SectionsFilter.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "ScanFixtures.h"
#include "SectionWriter.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace sectiontest;
using namespace kiv::capture;

namespace {

// One call to parseSection. The table id is given apart from the data, so a case can announce 0x42
// and still supply a section that says 0x46.
struct Feed {
    uint16_t pid;
    uint8_t tableId;
    Bytes data;
};

// Transport stream 0x0101, which is the 257 in the expected lists, with programs 17 and 18 and
// their PMTs on PIDs 0x100 and 0x200. Program 0 points to the network table on PID 0x10 and is not
// a service.
const Bytes kPat = layout(0x00, 0x0101, patEntry(0, 0x10) + patEntry(17, 0x100) + patEntry(18, 0x200));

// Uses a fresh parser for each call, so no table of one case can leak into the next. An entry
// reads frequency/bandwidth/network/transport stream/service/name, for example
// 506000/7/8192/257/17/One, where 8192 is 0x2000 and 257 is 0x0101.
std::vector<std::wstring> dvbtList(const std::vector<Feed>& feeds)
{
    Mpeg2DataParser parser(Mpeg2DataParser::kDvbt);
    for (const Feed& f : feeds)
        parser.parseSection(f.pid, f.tableId, f.data.data(), f.data.size());
    std::vector<std::wstring> list;
    parser.getDVBTListofChannels(506000, list);
    return list;
}

TEST(Mpeg2DataParser, DescriptorsAndTablesFromCraftedSections)
{
    const Bytes names = layout(0x42, 0x0101,
                               sdtBody(0x2000, sdtService(17, serviceDescriptor("Prov", "One")) +
                                                   sdtService(18, serviceDescriptor("Prov", "Two"))));
    // Builds a network table for network 0x3001 that describes the PAT's own stream. The list must
    // show 8192, the 0x2000 of the stream entry, and not the 0x3001 of the table itself.
    auto nit = [](const Bytes& streamDescriptors, const Bytes& networkDescriptors = {}) {
        return Feed{0x10, 0x40, layout(0x40, 0x3001, nitBody(networkDescriptors, nitStream(0x0101, 0x2000,
                                                                                          streamDescriptors)))};
    };
    // With the two bytes of tag and length these descriptors take 256 and 257 bytes. A step kept
    // in eight bits would wrap to 0 or 1, and the walk would miss the terrestrial descriptor
    // behind them.
    Bytes longBody(254, 0x11);
    Bytes longerBody(255, 0x22);
    // Bandwidth codes 0, 1 and 2 are listed as 8, 7 and 6 MHz. Where a case breaks a length, the
    // values read before the break must survive: the descriptor 0x40 that claims 255 bytes with
    // one left comes after the terrestrial one, so 6 MHz is still listed.
    struct Case {
        const char* what;
        std::vector<Feed> feeds;
        // Bandwidth and network are 0 unless the network table describes the PAT's stream; the
        // 0x2000 in the service table does not fill the gap. A service appears only once its name
        // was read, so the PAT alone gives an empty list.
        std::vector<std::wstring> expected;
    } cases[] = {
        {"terrestrial in 10 Hz units is divided by 100; bandwidth code 1 is 7 MHz",
         {{0, 0, kPat}, nit(terrestrial(50600000, 1)), {0x11, 0x42, names}},
         {L"506000/7/8192/257/17/One", L"506000/7/8192/257/18/Two"}},
        {"a NIT that does not describe its own stream: bandwidth and network 0",
         {{0, 0, kPat},
          {0x10, 0x40, layout(0x40, 0x3001, nitBody({}, nitStream(0x0999, 0x2000, terrestrial(506000, 0))))},
          {0x11, 0x42, names}},
         {L"506000/0/0/257/17/One", L"506000/0/0/257/18/Two"}},
        {"descriptors of 254 and 255 bytes are stepped over whole",
         {{0, 0, kPat},
          nit(descriptor(0x99, longBody) + descriptor(0x98, longerBody) + terrestrial(506000, 0)),
          {0x11, 0x42, names}},
         {L"506000/8/8192/257/17/One", L"506000/8/8192/257/18/Two"}},
        {"a descriptor whose length runs past its loop ends the walk, not the reading",
         {{0, 0, kPat}, nit(terrestrial(506000, 2) + Bytes{0x40, 0xFF, 'x'}), {0x11, 0x42, names}},
         {L"506000/6/8192/257/17/One", L"506000/6/8192/257/18/Two"}},
        {"a service of the SDT only is listed; control codes go, UTF-8 stays",
         {{0, 0, kPat},
          {0x11, 0x42,
           layout(0x42, 0x0101,
                  sdtBody(1, sdtService(99, serviceDescriptor("P", std::string("\x15" "Caf\xC3\xA9 \xF0\x9F\x93\xBA\x05" "!")))))}},
         {L"506000/0/0/257/99/Caf\u00e9 \U0001F4FA!"}},
        {"a service name in another character set loses its C1 codes, bad bytes become U+FFFD",
         {{0, 0, kPat}, {0x11, 0x42, layout(0x42, 0x0101, sdtBody(1, sdtService(17, serviceDescriptor("", "A\x86\xE9" "Z"))))}},
         {L"506000/0/0/257/17/A\uFFFDZ"}},
        {"a section length below 9 or beyond the bytes is dropped",
         {{0, 0, kPat},
          {0x11, 0x42, Bytes{0x42, 0x05, 0x00, 0x01, 0x01, 0xC1, 0, 0}},
          {0x11, 0x42, [&] { Bytes b = names; b.resize(b.size() - 8); return b; }()}},
         {}},
        {"a service name longer than its descriptor is not read",
         {{0, 0, kPat},
          {0x11, 0x42, layout(0x42, 0x0101, sdtBody(1, sdtService(17, descriptor(0x48, Bytes{1, 0, 200, 'A', 'B'}))))}},
         {}},
        {"a section of another table is ignored",
         {{0, 0, kPat}, {0x11, 0x42, layout(0x46, 0x0101, sdtBody(1, sdtService(17, serviceDescriptor("", "X"))))}},
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dvbtList(c.feeds), c.expected) << c.what;
}

TEST(Mpeg2DataParser, NetworkDescriptorsAndProgramMaps)
{
    Mpeg2DataParser parser(Mpeg2DataParser::kDvbt);
    parser.parseSection(0, 0, kPat.data(), kPat.size());
    // Program 0 of the PAT is left out, because its PID leads to the network table and not to a
    // program map.
    EXPECT_EQ(parser.pendingPmtPids(), (std::vector<int>{0x100, 0x200}));
    // Coding type 3 marks the list as terrestrial, with frequencies in units of 10 Hz: 50600000
    // becomes 506000 kHz and 51400000 becomes 514000.
    Bytes list{0x03};
    put32(list, 50600000);
    put32(list, 51400000);
    Bytes uk;
    put16(uk, 17);
    // The channel number fills the low ten bits. The six bits above it are set here to prove that
    // they are masked off: 0xFC07 must be read as 7.
    put16(uk, 0xFC00 | 7);
    const Bytes nit = layout(0x40, 0x3001,
                             nitBody(descriptor(0x40, text("Kiv Net")),
                                     nitStream(0x0101, 0x2000,
                                               terrestrial(506000, 0, true) + descriptor(0x62, list) +
                                                   descriptor(0x83, uk))));
    parser.parseSection(0x10, 0x40, nit.data(), nit.size());
    // Two video streams, of which the first must win, then two private streams of type 6 that only
    // their descriptors tell apart: 0x56 marks teletext and 0x6A marks AC-3.
    Bytes streams = pmtStream(2, 0x101) + pmtStream(2, 0x10F) +
                    pmtStream(6, 0x120, descriptor(0x56, Bytes(5, 0))) + pmtStream(6, 0x121, descriptor(0x6A, {}));
    // One stream more than the 32 that a service can hold. The last one kept is 0x15F at index 31,
    // and 0x160 is dropped without harm to the rest. The language codes run ena, enb and so on,
    // starting again at ena after 26.
    for (int i = 0; i < 33; ++i)
        streams = streams + pmtStream(4, 0x140 + i, descriptor(0x0A, Bytes{'e', 'n', static_cast<uint8_t>('a' + i % 26), 0}));
    const Bytes pmt = layout(0x02, 17, pmtBody(0x101, streams));
    // A program map section may not state a length above 1021, so all the audio entries have to
    // fit below that for the section to be valid input.
    ASSERT_LT(pmt.size(), 1021u);
    parser.parseSection(0x100, 0x02, pmt.data(), pmt.size());
    // Arrives on the PID that the PAT gives to program 18 but names program 55. The parser must go
    // by the program number, or service 18 would take over video PID 0x300.
    const Bytes strayPmt = layout(0x02, 55, pmtBody(0x101, pmtStream(2, 0x300)));
    parser.parseSection(0x200, 0x02, strayPmt.data(), strayPmt.size());

    const auto* stream = parser.currentTransponder();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->networkName, "Kiv Net");
    EXPECT_EQ(stream->frequency, 506000);
    EXPECT_EQ(stream->bandwidth, 8);
    EXPECT_TRUE(stream->otherFrequency);
    EXPECT_EQ(stream->alternateFrequencies, (std::vector<int>{506000, 514000}));
    // The services stand in the order of the PAT: index 0 is program 17 and index 1 is program 18.
    ASSERT_EQ(stream->services.size(), 2u);
    const auto& one = *stream->services[0];
    EXPECT_EQ(one.channelNumber, 7);
    EXPECT_EQ(one.videoPid, 0x101) << "the first video stream";
    EXPECT_EQ(one.teletextPid, 0x120);
    EXPECT_EQ(one.ac3Pid, 0x121);
    EXPECT_EQ(one.audioCount, 32);
    EXPECT_EQ(one.audioPids[31], 0x140 + 31);
    EXPECT_STREQ(one.audioLanguages[1], "enb");
    EXPECT_EQ(stream->services[1]->videoPid, 0) << "a PMT of a program the PAT did not list changes nothing";
}

TEST(Mpeg2DataParser, VirtualChannelRecordsStayInsideTheSection)
{
    const Bytes pat = layout(0x00, 0x0AAA, patEntry(3, 0x30) + patEntry(4, 0x40));
    Bytes overlong = vctChannel("KIV-A", 7, 1, 0x0AAA, 3);
    // Bytes 30 and 31 of a channel record hold its descriptor length in their low ten bits.
    // Setting them all claims 1023 bytes, far more than the section has left.
    overlong[30] = 0xFF;
    overlong[31] = 0xFF;
    // The number before the name is the minor channel; the physical and the major channel are both
    // 7 here. A record count is only an upper limit: 200 is claimed with one record present, and
    // that one is still read.
    struct Case {
        const char* what;
        Bytes vct;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"two channels",
         layout(0xC8, 0x0AAA, vctBody(2, vctChannel("KIV-A", 7, 1, 0x0AAA, 3, 177000000) +
                                             vctChannel("KIV-B", 7, 2, 0x0AAA, 4, 177000000, Bytes{0xA0, 1, 0}))),
         {L"7/7/1/KIV-A", L"7/7/2/KIV-B"}},
        {"a count of records beyond the section reads the ones that are there",
         layout(0xC8, 0x0AAA, vctBody(200, vctChannel("KIV-A", 7, 1, 0x0AAA, 3))), {L"7/7/1/KIV-A"}},
        {"a record whose descriptors run past the section is not read",
         layout(0xC8, 0x0AAA, vctBody(1, overlong)), {}},
        {"a modulation above 5 ends the table", layout(0xC8, 0x0AAA, vctBody(1, vctChannel("KIV-A", 7, 1, 0x0AAA, 3, 0, {}, 9))), {}},
    };
    for (const Case& c : cases) {
        Mpeg2DataParser parser(Mpeg2DataParser::kAtsc);
        parser.parseSection(0, 0, pat.data(), pat.size());
        // ATSC sends its channel tables on the fixed PID 0x1FFB, and 0xC8 is the terrestrial one.
        parser.parseSection(0x1FFB, 0xC8, c.vct.data(), c.vct.size());
        std::vector<std::wstring> list;
        parser.getATSCListofChannels(7, list);
        EXPECT_EQ(list, c.expected) << c.what;
    }
}

/// A parser reading the tables of a simulated tuner's tuned channel.
struct TunedParser {
    std::shared_ptr<SimulatedBdaTuner> tuner;
    std::shared_ptr<SectionsFilter> sections;
    std::shared_ptr<TransportInformationFilter> information;
    // Declared last and so destroyed first, while the tuner and the filters it reads from still
    // exist.
    Mpeg2DataParser parser;

    // A DVB-T stream is chosen by frequency, while the ATSC test passes -1 for it and a physical
    // channel instead. Members are initialised in the order of their declaration, so the tuner
    // exists when the sections filter is built on it.
    TunedParser(const std::string& folder, int kind, int frequency, int physical = -1)
        : tuner(std::make_shared<SimulatedBdaTuner>(L"tuner", folder)),
          sections(std::make_shared<SectionsFilter>(tuner)),
          information(std::make_shared<TransportInformationFilter>()), parser(kind)
    {
        information->attach(*tuner);
        kiv::capture::TuneRequest request;
        // Any kind other than kAtsc is tuned as DVB-T.
        request.space = kind == Mpeg2DataParser::kAtsc ? L"ATSC" : L"DVB-T";
        request.locator.carrierFrequency = frequency;
        request.locator.physicalChannel = physical;
        tuner->putTuneRequest(request);
        parser.reset();
        parser.setInterfaces(sections, information);
        parser.setFrequency(frequency);
    }
};

TEST(Mpeg2DataParser, ReadsTheTablesOfTunedMultiplexes)
{
    TempRoot root;
    scantest::Multiplexes mux(root.path() + "/dvbt");
    if (!mux.made)
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
    // Two devices at once: each parser's completion is its own.
    TunedParser first(mux.folder, Mpeg2DataParser::kDvbt, 506000);
    TunedParser second(mux.folder, Mpeg2DataParser::kDvbt, 514000);
    // Called for the first parser only. The second gets by without it, so startScanThread alone is
    // enough to read the tables.
    ASSERT_EQ(first.parser.startMpeg2DataScan(), S_OK);
    first.parser.startScanThread();
    second.parser.startScanThread();
    first.parser.startScanThread(); // a second start does nothing
    EXPECT_EQ(first.parser.waitForScanningDone(), 0u);
    EXPECT_EQ(second.parser.waitForScanningDone(), 0u);
    std::vector<std::wstring> a, b;
    first.parser.getDVBTListofChannels(506000, a);
    second.parser.getDVBTListofChannels(514000, b);
    // Bandwidth 8 and network 8449 come from this stream's network table. The stream at 514000 has
    // none, which is why its entry shows 0/0 in the same places.
    EXPECT_EQ(a, (std::vector<std::wstring>{L"506000/8/8449/4097/101/Kiv One"}));
    EXPECT_EQ(b, (std::vector<std::wstring>{L"514000/0/0/4098/201/Kiv Zwei \u00e9\U0001F4FA"}))
        << "no NIT on this multiplex: the SDT and PMTs are still read";
    // The video PID is found only in the program map, so this shows that the PMT was read as well.
    EXPECT_EQ(first.parser.currentTransponder()->services[0]->videoPid, 0x100);

    TunedParser atsc(mux.folder, Mpeg2DataParser::kAtsc, -1, 7);
    atsc.parser.startScanThread();
    EXPECT_EQ(atsc.parser.waitForScanningDone(), 0u);
    std::vector<std::wstring> c;
    atsc.parser.getATSCListofChannels(7, c);
    EXPECT_EQ(c, (std::vector<std::wstring>{L"7/7/1/KIV-HD"}));
}

// A table broadcast in several sections is read whole: each section once,
// whatever their order, and one whose last sections never come is read as
// far as it came.
TEST(Mpeg2DataParser, TablesOfSeveralSectionsAreReadWhole)
{
    TempRoot root;
    scantest::Multiplexes mux(root.path() + "/dvbt");
    if (!mux.made)
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
    // Version 3 of the SDT goes first, so the stream's own (version 0) is
    // another table that is not mixed in.
    const Bytes first = packets(0x11, section(0x42, 4097, sdtBody(8449, sdtService(101, serviceDescriptor("K", "Kiv One"))),
                                              3, 0, 1));
    // The last three arguments are the version, the section number and the last section number:
    // this is section 1 of a table that runs from 0 to 1. The PAT is not altered; the extra
    // packets only go in front of the stream.
    const Bytes second = packets(0x11, section(0x42, 4097, sdtBody(8449, sdtService(102, serviceDescriptor("K", "Kiv Two"))),
                                               3, 1, 1));
    // The sections are listed by their number and not by arrival, so Kiv One comes first although
    // its section came last, and the repeated section adds no second Kiv Two. In the other case
    // Kiv One must stay away, although the stream's own version 0 follows.
    const struct {
        const char* what;
        Bytes before;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"second section first, and repeated", second + second + first,
         {L"530000/8/8449/4097/101/Kiv One", L"530000/8/8449/4097/102/Kiv Two"}},
        {"the first section never comes", second, {L"530000/8/8449/4097/102/Kiv Two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the 506000 stream with the packets in front, which explains 8/8449/4097 in the
        // expected entries. The 530000 comes from the tuned frequency, which matches the new
        // file's name.
        ASSERT_TRUE(scantest::prepend(scantest::sourceFolder() + "/506000.ts", mux.folder + "/530000.ts", c.before));
        TunedParser tuned(mux.folder, Mpeg2DataParser::kDvbt, 530000);
        tuned.parser.startScanThread();
        EXPECT_EQ(tuned.parser.waitForScanningDone(), 0u);
        std::vector<std::wstring> list;
        tuned.parser.getDVBTListofChannels(530000, list);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(Mpeg2DataParser, TheAnnouncementStartsTheReadingOnce)
{
    TempRoot root;
    scantest::Multiplexes mux(root.path() + "/dvbt");
    if (!mux.made)
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
    TunedParser tuned(mux.folder, Mpeg2DataParser::kDvbt, 506000);
    // Must come before the tuner runs, so that the parser is already listening when the services
    // are announced. No startScanThread call follows: the announcement has to start the reading.
    ASSERT_EQ(tuned.parser.startMpeg2DataScan(), S_OK);
    // The tuner announces the services once its graph runs after the tune.
    ASSERT_EQ(tuned.tuner->run(), S_OK);
    // Would not complete if the announcement were missed, since nothing else starts the scan here.
    EXPECT_EQ(tuned.parser.waitForScanningDone(), 0u);
    tuned.tuner->stop();
    std::vector<std::wstring> list;
    tuned.parser.getDVBTListofChannels(506000, list);
    EXPECT_EQ(list.size(), 1u);
}

TEST(Mpeg2DataParser, NoSectionsSourceIsDoneAtOnceAndEmpty)
{
    Mpeg2DataParser parser(Mpeg2DataParser::kDvbt);
    parser.reset();
    parser.setInterfaces(nullptr, nullptr);
    // Without a source there is nothing to listen to, and the call reports that. The scan thread
    // can still be started afterwards and must signal its end, or a caller in waitForScanningDone
    // would be held up.
    EXPECT_EQ(parser.startMpeg2DataScan(), E_NOINTERFACE);
    const auto start = std::chrono::steady_clock::now();
    parser.startScanThread();
    EXPECT_EQ(parser.waitForScanningDone(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::vector<std::wstring> list;
    // An empty result is reported as 0 and leaves the list empty; it is not a failure.
    EXPECT_EQ(parser.getDVBTListofChannels(1, list), 0);
    EXPECT_TRUE(list.empty());
}

} // namespace
