/*
 * Builds hand-made answer values into VARIANTs, runs MediumRecordAnswer::read over them and checks
 * the record it gives or the VekInvalidParameterException it throws. One table drives the single
 * test: a row holds the value, the second argument for read and the expected fields joined into
 * one string.
 */
#include "kiv/contracts/MediumRecordAnswer.h"

#include "AnswerValues.h"

#include <gtest/gtest.h>

namespace {

struct RecordCase {
    const char* name;
    AnswerValue out;
    // Second argument of read. Two texts pass with 2 and are refused with 4, while an empty record
    // is refused even with 0.
    LONG needed;
    /// mimeType|path|mediaType|thumbnailId, or nullptr when it must throw.
    const wchar_t* record;
};

} // namespace

TEST(MediumRecordAnswer, ReadsTheRecordAndRefusesOneTooShortOrOfOtherTypes)
{
    // Elements 0, 1, 3 and 4 become mimeType, path, mediaType and thumbnailId; the "12" at index 2
    // appears in no expected string.
    const AnswerValue five =
        answer(array({text(L"video/mp4"), text(L"/m/a.mp4"), text(L"12"), text(L"video.file"), text(L"T9")}));
    const RecordCase cases[] = {
        {"five texts", five, 2, L"video/mp4|/m/a.mp4|video.file|T9"},
        {"five texts, media type needed", five, 4, L"video/mp4|/m/a.mp4|video.file|T9"},
        {"two texts: the rest is empty", answer(array({text(L"image/png"), text(L"/p.png")})), 2, L"image/png|/p.png||"},
        {"four texts: no thumbnail", answer(array({text(L"a"), text(L"/b"), text(L"0"), text(L"audio")})), 4,
         L"a|/b|audio|"},
        {"no MIME type (VT_EMPTY)", answer(array({none(), text(L"/c"), text(L"0"), text(L"tv.channel")})), 4,
         L"|/c|tv.channel|"},
        {"element 2 is not read", answer(array({text(L"a"), text(L"/b"), number(5), text(L"photo")})), 2,
         L"a|/b|photo|"},
        {"two texts where the media type is needed", answer(array({text(L"a"), text(L"/b")})), 4, nullptr},
        {"one text", answer(array({text(L"a")})), 2, nullptr},
        {"an empty record", answer(array({})), 0, nullptr},
        {"a path that is a number", answer(array({text(L"a"), number(1)})), 2, nullptr},
        {"a media type that is a number", answer(array({text(L"a"), text(L"/b"), text(L""), number(1)})), 2, nullptr},
        {"a record that is a text", answer(text(L"a")), 2, nullptr},
        {"no record", answer(none()), 2, nullptr},
        {"no answer", array({}), 2, nullptr},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeldVariant out;
        c.out.build(out.v);
        // The continue keeps a null record away from the string comparison below, which needs a
        // real text.
        if (!c.record) {
            EXPECT_THROW(MediumRecordAnswer::read(out.v, c.needed), VekInvalidParameterException);
            continue;
        }
        const MediumRecordAnswer::Record record = MediumRecordAnswer::read(out.v, c.needed);
        // The bars keep empty fields visible: "image/png|/p.png||" says that both mediaType and
        // thumbnailId are empty.
        EXPECT_EQ(record.mimeType + L"|" + record.path + L"|" + record.mediaType + L"|" + record.thumbnailId, c.record);
    }
}
