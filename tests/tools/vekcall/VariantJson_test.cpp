// The command-line bus client's JSON: what a user types becomes the values
// the services read, and an answer prints back as JSON.
#include "VariantJson.h"

#include "kiv/contracts/NamedAnswers.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Uses EXPECT because an ASSERT macro cannot be used in a function that returns a value. After a
// failed parse the test is marked as failed and format still runs on whatever v holds.
std::string roundTrip(const std::string& text)
{
    HeldVariant v;
    std::string error;
    EXPECT_TRUE(VariantJson::parse(text, v.v, error)) << text << ": " << error;
    return VariantJson::format(v.v);
}

/// The answer written as JSON, printed by the named form of service.
std::string named(const wchar_t* service, const std::string& answer)
{
    HeldVariant v;
    std::string error;
    EXPECT_TRUE(VariantJson::parse(answer, v.v, error)) << answer << ": " << error;
    // The lookup gives null for a service that has no named form. That is recorded as a failure
    // here instead of being dereferenced.
    const kiv::contracts::NamedAnswerPrinter* printer = kiv::contracts::namedAnswerPrinter(service);
    if (!printer) {
        ADD_FAILURE() << "no named form";
        return {};
    }
    // The printer gets the plain formatter as a callback for values it prints as ordinary JSON.
    return printer->print(v.v, &VariantJson::format);
}

} // namespace

TEST(VariantJson, ValuesPrintBackAsTheyWereWritten)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-2147483648", "-2147483648"},
        {"4294967296", "4294967296"},
        {"1.5", "1.5"},
        {"-2e3", "-2000"},
        {R"("plain")", R"("plain")"},
        {R"("a\"b\\c\n\t\u0001")", R"("a\"b\\c\n\t\u0001")"},
        {R"("\u00e9t\u00e9 \ud83c\udfb5")", "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5\""},
        {"\"\xc3\xa9t\xc3\xa9\"", "\"\xc3\xa9t\xc3\xa9\""},
        {" [ ] ", "[]"},
        {R"([ "admin", [1, [true, null]], "x" ])", R"(["admin",[1,[true,null]],"x"])"},
        // An object is the bus's list of [name, value] pairs, in order.
        {R"({"b": 1, "a": ["x"]})", R"([["b",1],["a",["x"]]])"},
        {"{}", "[]"},
    };
    // The input is added to the message, as the loop would otherwise not show which case failed.
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
}

TEST(VariantJson, ParsedValuesHaveTheTypesTheServicesRead)
{
    HeldVariant v;
    std::string error;
    ASSERT_TRUE(VariantJson::parse(R"(["admin", 7, 8589934592, 0.25, true, {"k": "v"}])", v.v, error)) << error;
    EXPECT_EQ(VUtil::GetElementWString(v.v, 0), L"admin");
    EXPECT_EQ(VUtil::GetElement_long(v.v, 1), 7);
    HeldVariant big;
    VUtil::GetElement_VARIANT(v.v, 2, big.v);
    // 8589934592 is 2 to the power 33, too large for 32 bits, so it must arrive as a 64-bit
    // integer, while the 7 before it is read as a long.
    EXPECT_EQ(big.v.vt, VT_I8);
    EXPECT_EQ(big.v.llVal, 8589934592LL);
    EXPECT_DOUBLE_EQ(VUtil::GetElement_double(v.v, 3), 0.25);
    EXPECT_TRUE(VUtil::GetElement_bool(v.v, 4));
    HeldVariant pairs;
    // The object arrives as an array holding one pair, so the name and value are two levels down:
    // element 0 of the list, then elements 0 and 1 of the pair.
    VUtil::GetElement_VARIANT(v.v, 5, pairs.v);
    HeldVariant pair;
    VUtil::GetElement_VARIANT(pairs.v, 0, pair.v);
    EXPECT_EQ(VUtil::GetElementWString(pair.v, 0), L"k");
    EXPECT_EQ(VUtil::GetElementWString(pair.v, 1), L"v");
}

TEST(VariantJson, BadTextIsRefusedWithItsPlaceAndLeavesNothing)
{
    // Offsets count from 0 and point at the character that did not fit. In "[1 2]" the blank is at
    // 2 and is skipped, so the missing comma is reported at 3, where the 2 stands.
    const struct {
        const char* in;
        const char* says;
    } cases[] = {
        {"", "value expected at offset 0"},
        {"[1,]", "value expected at offset 3"},
        {"[1 2]", "',' expected at offset 3"},
        {"[\"open", "unterminated string"},
        {"{\"a\" 1}", "':' expected"},
        {"{1: 2}", "member name expected"},
        {"tru", "unknown word"},
        {"01", "leading zero"},
        {"1.", "digits expected after '.'"},
        {"99999999999999999999", "integer out of range"},
        {"1e999", "number out of range"},
        {R"("\ud83c")", "unpaired surrogate"},
        {R"("\x")", "unknown escape"},
        {"\"a\nb\"", "control character"},
        {"[] []", "unexpected text at offset 3"},
    };
    for (const auto& c : cases) {
        // A new value for each case, so that the VT_EMPTY check below speaks for this parse alone.
        HeldVariant v;
        std::string error;
        EXPECT_FALSE(VariantJson::parse(c.in, v.v, error)) << c.in;
        // Searches for a part of the message, so the wording around it may change without breaking
        // the test.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.in << " gave: " << error;
        EXPECT_EQ(v.v.vt, VT_EMPTY) << c.in;
    }
    // Hostile nesting ends with an error, not a crashed stack.
    HeldVariant v;
    std::string error;
    // None of the brackets is closed, so the text is also incomplete; the depth limit has to be
    // reported before the parser reaches the end.
    EXPECT_FALSE(VariantJson::parse(std::string(100000, '['), v.v, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

TEST(VariantJson, AnswersOfOtherTypesPrintAsJson)
{
    HeldVariant bytes;
    VUtil::CreateArray(bytes.v, VT_UI1, 3);
    // The bytes include 127 and 255 to show that they print as unsigned numbers.
    const unsigned char data[] = {0, 127, 255};
    for (LONG i = 0; i < 3; ++i) VUtil::PutElement(bytes.v, i, &data[i]);
    EXPECT_EQ(VariantJson::format(bytes.v), "[0,127,255]");

    HeldVariant texts;
    // Two elements are created but just the first is filled. The second stays a null BSTR, which
    // has to print as an empty string.
    VUtil::CreateArray(texts.v, VT_BSTR, 2);
    BSTR a = SysAllocString(L"x");
    const LONG first = 0;
    SafeArrayPutElement(texts.v.parray, &first, a);
    // SafeArrayPutElement stores a copy of the string, so the test still owns a and frees it.
    SysFreeString(a);
    EXPECT_EQ(VariantJson::format(texts.v), R"(["x",""])");

    // A plain VARIANT, not a HeldVariant: at the end its type claims an object pointer while its
    // bytes still hold a double, so nothing may try to release it.
    VARIANT when;
    VariantInit(&when);
    when.vt = VT_DATE;
    // One day plus 3661 seconds, which is 1 hour, 1 minute and 1 second, hence 01:01:01 on 2
    // January.
    when.date = VUtil::UnixTimeToDate(86400 + 3661);
    EXPECT_EQ(VariantJson::format(when), R"({"date":"1970-01-02T01:01:01"})");
    when.vt = VT_R8;
    // JSON has no way to write infinity, so null is expected.
    when.dblVal = 1.0 / 0.0;
    EXPECT_EQ(VariantJson::format(when), "null");
    // A type without a JSON form prints as its number in hexadecimal; VT_UNKNOWN is 13, or 0xd.
    when.vt = VT_UNKNOWN;
    EXPECT_EQ(VariantJson::format(when), R"("<vt 0xd>")");
}

TEST(VariantJson, DatesAreTheBusWallClockBothWays)
{
    // The services read a bus date as the local wall clock: the fields typed
    // are the fields they get, whatever the machine's zone.
    HeldVariant v;
    std::string error;
    ASSERT_TRUE(VariantJson::parse(R"(["u", { "date" : "2026-12-19T20:00:00" }])", v.v, error)) << error;
    // This is the Unix time of the typed fields taken as if they were UTC, so a shift by the
    // machine's zone would make the numbers differ.
    EXPECT_EQ(VUtil::GetDateElement(v.v, 1), 1797710400);
    // Covers a leap day in its last second and the start of Unix time.
    const char* dates[] = {"2026-12-19T20:00:00", "2028-02-29T23:59:59", "1970-01-01T00:00:00"};
    for (const char* d : dates) {
        const std::string text = std::string(R"({"date":")") + d + "\"}";
        EXPECT_EQ(roundTrip(text), text);
    }
    // Only a lone "date" member is a date; other objects stay pairs.
    EXPECT_EQ(roundTrip(R"({"date": 5})"), R"([["date",5]])");
    // The text "x" is no date, but the second member makes this an ordinary object, so it is not
    // refused.
    EXPECT_EQ(roundTrip(R"({"date": "x", "b": 1})"), R"([["date","x"],["b",1]])");
    // Each text is a lone "date" string with one flaw: a blank for the T, no seconds, 30 February,
    // hour 24, month 13 and a trailing zone letter. They must be refused, not turned into pairs.
    const char* bad[] = {
        R"({"date": "2026-12-19 20:00:00"})", R"({"date": "2026-12-19T20:00"})",
        R"({"date": "2026-02-30T20:00:00"})", R"({"date": "2026-12-19T24:00:00"})",
        R"({"date": "2026-13-01T00:00:00"})", R"({"date": "2026-12-19T20:00:00Z"})",
    };
    for (const char* b : bad) {
        HeldVariant refused;
        EXPECT_FALSE(VariantJson::parse(b, refused.v, error)) << b;
        EXPECT_NE(error.find("YYYY-MM-DDTHH:MM:SS"), std::string::npos) << b << " gave: " << error;
        EXPECT_EQ(refused.v.vt, VT_EMPTY) << b;
    }
}

TEST(VariantJson, NamedAnswersUseTheContractsFieldNames)
{
    // Answers in the slots the library sends; objects here are pair lists,
    // so the answers are written as arrays.
    const struct {
        const wchar_t* service;
        // In the first search answer the names in slot 3 label the columns of the rows in slot 4.
        // The second row has three columns for two names, so "extra" gets its index 2 as its key.
        // Without rows, items is an empty list while fieldNames stays null.
        const char* answer;
        // Pairs print as objects with name and value because a name may occur twice, as "title"
        // does; using the names as keys would give duplicate keys. In the stream answer the number
        // 1 in slot 4 prints as true, while monitoringOff keeps its number.
        const char* named;
    } cases[] = {
        {L"SearchMedia", R"([2, 0, null, ["mediumId", "title"], [["A1", "One"], ["A2", "Two", "extra"]], 3, 1])",
         R"({"itemTotal":2,"groupTotal":0,"groups":null,"fieldNames":["mediumId","title"],)"
         R"("items":[{"mediumId":"A1","title":"One"},{"mediumId":"A2","title":"Two","2":"extra"}],)"
         R"("indexingState":3,"monitoringOff":1})"},
        {L"SearchMedia", R"([0, 0, null, null, null, 3, 0])",
         R"({"itemTotal":0,"groupTotal":0,"groups":null,"fieldNames":null,"items":[],"indexingState":3,"monitoringOff":0})"},
        {L"ListAccountInfo", R"([["anna", "PC\\anna", "pw"]])",
         R"({"accounts":[{"login":"anna","windowsLogin":"PC\\anna","password":"pw"}]})"},
        {L"GetMediumInfoFromId", R"([["title", "One"], ["title", "again"]])",
         R"({"pairs":[{"name":"title","value":"One"},{"name":"title","value":"again"}]})"},
        {L"GetMediumListInfoFromId", R"([[["kivMediumId", "A1"]], null])",
         R"({"media":[{"pairs":[{"name":"kivMediumId","value":"A1"}]},null]})"},
        {L"GetStreamURL", R"([["http://h/a.ts", 1200], ["http://h/b.mp3", 192]])",
         R"({"streams":[{"url":"http://h/a.ts","kbps":1200},{"url":"http://h/b.mp3","kbps":192}]})"},
        {L"StartStreamFromId", R"(["127.0.0.1", 31000, 3, 65000, 1, true, false, "", [["vbps", "900000"]]])",
         R"({"host":"127.0.0.1","port":31000,"engineNumber":3,"durationMs":65000,"seekable":true,)"
         R"("singleInstance":true,"skipsDecoding":false,"extraQuery":"","streamSettings":[["vbps","900000"]]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(named(c.service, c.answer), c.named) << c.answer;

    // A service without a named form must give null, which is what the helper named tests for.
    EXPECT_EQ(kiv::contracts::namedAnswerPrinter(L"GetIndexingState"), nullptr);
    HeldVariant notAnAnswer;
    // A lone integer is not the array the printer expects, so it has to throw instead of printing
    // a partial answer.
    notAnAnswer.v.vt = VT_I4;
    EXPECT_THROW(kiv::contracts::namedAnswerPrinter(L"SearchMedia")->print(notAnAnswer.v, &VariantJson::format),
                 VekException);
}
