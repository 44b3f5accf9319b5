/*
 * Checks how the name and value pairs of a medium are read and looked up. Reading has two levels
 * of failure: without a list it throws at once, but a malformed pair only ends the reading, and
 * the pairs before it stay available. A caller who needs the complete list has to call check(),
 * which throws in the second case.
 */
#include "kiv/contracts/MediumInfoAnswer.h"

#include "AnswerValues.h"

#include <gtest/gtest.h>

namespace {

AnswerValue pair(const wchar_t* name, const wchar_t* value) { return array({text(name), text(value)}); }

struct InfoCase {
    const char* name;
    // Null and an empty text differ: null expects read() to throw, while "" expects a list from
    // which no pair was read.
    AnswerValue out;
    /// name=value per pair read, in order; nullptr when no list is read.
    const wchar_t* pairs;
    /// Whether a pair stopped the reading (check() throws).
    bool stopped;
};

// Puts the pairs into one line, so that order and repeated names are compared too: artist X and
// then Y become "artist=X;artist=Y".
std::wstring joined(const MediumInfoAnswer& info)
{
    std::wstring all;
    for (const auto& [name, value] : info.pairs())
        all += (all.empty() ? L"" : L";") + name + L"=" + value;
    return all;
}

} // namespace

TEST(MediumInfoAnswer, ReadsThePairsInOrderUpToAMalformedOne)
{
    const InfoCase cases[] = {
        {"pairs in order, a name twice",
         answer(array({pair(L"path", L"/a.mp3"), pair(L"artist", L"X"), pair(L"artist", L"Y"),
                       pair(L"kivMediumId", L"7")})),
         L"path=/a.mp3;artist=X;artist=Y;kivMediumId=7", false},
        {"an empty list", answer(array({})), L"", false},
        {"an empty element is passed over", answer(array({none(), pair(L"mediaType", L"audio")})), L"mediaType=audio",
         false},
        {"an empty value", answer(array({array({text(L"title"), none()})})), L"title=", false},
        {"the pairs before a value that is a number",
         answer(array({pair(L"path", L"/m/a.mp4"), array({text(L"duration"), number(1)}), pair(L"title", L"T")})),
         L"path=/m/a.mp4", true},
        {"a pair of one", answer(array({array({text(L"title")})})), L"", true},
        {"a name that is a number", answer(array({array({number(1), text(L"x")})})), L"", true},
        {"a pair that is a text", answer(array({text(L"title")})), L"", true},
        {"no list", answer(none()), nullptr, false},
        {"a list that is a text", answer(text(L"path")), nullptr, false},
        {"no answer", array({}), nullptr, false},
    };
    // In the case with the numeric duration only the path is kept: the title after the bad pair is
    // well formed, but it is not read.
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeldVariant out;
        c.out.build(out.v);
        if (!c.pairs) {
            EXPECT_THROW(MediumInfoAnswer::read(out.v), VekInvalidParameterException);
            continue;
        }
        const MediumInfoAnswer info = MediumInfoAnswer::read(out.v);
        EXPECT_EQ(joined(info), c.pairs);
        if (c.stopped)
            EXPECT_THROW(info.check(), VekInvalidParameterException);
        else
            EXPECT_NO_THROW(info.check());
    }
}

TEST(MediumInfoAnswer, FindsTheFirstPairOfANameWithoutRegardToCase)
{
    HeldVariant out;
    answer(array({pair(L"mediatype", L""), pair(L"mediaType", L"audio.file"), pair(L"Artist", L"X"),
                  pair(L"artist", L"Y")}))
        .build(out.v);
    const MediumInfoAnswer info = MediumInfoAnswer::read(out.v);
    // The first match wins even when its value is empty: "mediatype" comes before "mediaType", so
    // the result is an empty text and not "audio.file". A name that does not occur gives nullopt
    // instead.
    EXPECT_EQ(info.find(L"MEDIATYPE"), std::wstring());
    EXPECT_EQ(info.find(L"artist"), L"X");
    EXPECT_EQ(info.find(L"album"), std::nullopt);
}
