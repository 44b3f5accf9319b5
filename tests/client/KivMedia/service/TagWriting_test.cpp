// Attribute edits reach a real MP3 file's tags, as ffprobe reads them, only
// with tag writing on, only for files whose tags can be written, and only
// after calls that returned 0.

#include "SatelliteTestSupport.h"

#include "CiSkip.h"
#include "kiv/foundation/ResultCodes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class TagWritingTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        for (const char* tool : {"ffmpeg", "ffprobe"})
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                KIV_SKIP_OR_FAIL(std::string(tool) + " is not installed");
                return;
            }
    }
    /// A short MP3 file with the title T, made by ffmpeg in the test's root.
    std::string song(const std::string& name)
    {
        const std::string path = root.path() + "/" + name;
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 -metadata title=T '" +
                                    path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    static std::string titleOf(const std::string& path)
    {
        const std::string command =
            "ffprobe -v quiet -show_entries format_tags=title -of default=nw=1:nk=1 '" + path + "'";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    void setTagWriting(bool on)
    {
        HeldVariant flag, none;
        flag.v.vt = VT_BOOL;
        flag.v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
        ASSERT_EQ(ctl->call(L"EnableTagWriting", flag.v, &none.v), 0);
    }
};

TEST_F(TagWritingTest, TheFileShowsTheNewTitleOnlyAfterCallsThatReturnedZero)
{
    const std::string file = song("x.mp3");
    CMedium medium = created(L"audio.file");
    ASSERT_EQ(medium.setPropertyValue(L"path", kiv::platform::utf8ToWide(file)), 0);
    HeldVariant ids;
    texts(ids.v, {medium.getKivId()});
    const struct {
        bool writeTags;
        std::vector<std::pair<std::wstring, std::wstring>> attributes;
        int result;
        const char* title;
    } cases[] = {
        {false, {{L"title", L"Quiet"}}, 0, "T"},
        {true, {{L"title", L"  New  "}}, 0, "New"},
        // A property that cannot be stored rolls the call back: the file keeps its title.
        {true, {{L"title", L"Other"}, {L"bad.name", L"x"}}, E_FAIL, "New"},
    };
    for (const auto& c : cases) {
        setTagWriting(c.writeTags);
        HeldVariant attributes;
        VUtil::CreateArray(attributes.v, VT_VARIANT, static_cast<LONG>(c.attributes.size()));
        for (size_t i = 0; i < c.attributes.size(); ++i)
            VUtil::PutPair(attributes.v, static_cast<LONG>(i), c.attributes[i].first, c.attributes[i].second);
        EXPECT_EQ(call(L"SetMediaAttributes", {login, ids.v, attributes.v}), c.result) << c.title;
        EXPECT_EQ(titleOf(file), c.title) << c.title;
    }
    EXPECT_EQ(medium.getProperty(L"title"), L"New");
}

TEST_F(TagWritingTest, AFileWhoseTagsCannotBeWrittenIsLeftAlone)
{
    // A FLAC file: not a kind whose tags the library writes.
    const std::string file = song("x.flac");
    CMedium medium = created(L"audio.file");
    ASSERT_EQ(medium.setPropertyValue(L"path", kiv::platform::utf8ToWide(file)), 0);
    setTagWriting(true);
    HeldVariant ids, attributes;
    texts(ids.v, {medium.getKivId()});
    VUtil::CreateArray(attributes.v, VT_VARIANT, 1);
    VUtil::PutPair(attributes.v, 0, L"title", L"New");
    EXPECT_EQ(call(L"SetMediaAttributes", {login, ids.v, attributes.v}), 0);
    EXPECT_EQ(medium.getProperty(L"title"), L"New");
    EXPECT_EQ(titleOf(file), "T");
}

} // namespace
