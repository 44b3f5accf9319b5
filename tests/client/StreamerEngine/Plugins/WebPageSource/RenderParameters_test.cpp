#include "kiv/webpagesource/EmbedPage.h"
#include "kiv/webpagesource/RenderParameters.h"

#include <gtest/gtest.h>

using kiv::webpagesource::EmbedPage;
using kiv::webpagesource::RenderParameters;

namespace {

struct ParameterCase {
    const char* parameters;
    int x, y, width, height;
    bool focus;
    const char* cookies;
};

const ParameterCase kCases[] = {
    {"", 0, 0, 854, 480, false, ""},
    {"x=10&y=20&w=320&h=240", 10, 20, 320, 240, false, ""},
    {"w=640&h=360&r=e", 0, 0, 640, 360, true, ""},
    {"r=x&unknown=5&W=100", 0, 0, 854, 480, false, ""},
    // Decoded twice: %253D is "=" in the end.
    {"c=a%253D1%253B%2520b%253D2", 0, 0, 854, 480, false, "a=1; b=2"},
    {"c=a%3D1%3Bb%3D2", 0, 0, 854, 480, false, "a=1;b=2"},
    // A picture or an offset the frame cannot be allocated for.
    {"w=3841&h=480", 0, 0, 854, 480, false, ""},
    {"w=100000&h=100000", 0, 0, 854, 480, false, ""},
    {"w=15&h=16", 0, 0, 854, 480, false, ""},
    {"w=3840&h=2160", 0, 0, 3840, 2160, false, ""},
    {"w=abc&h=240", 0, 0, 854, 480, false, ""},
    {"x=-5&y=3&w=320&h=240", 0, 0, 320, 240, false, ""},
    {"x=99999999&w=320&h=240", 0, 0, 320, 240, false, ""},
};

} // namespace

TEST(RenderParameters, ReadsKeysAndKeepsTheFrameSizeInBounds)
{
    for (const ParameterCase& c : kCases) {
        SCOPED_TRACE(c.parameters);
        RenderParameters p;
        p.read(QString::fromUtf8(c.parameters));
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.focusVideo, c.focus);
        EXPECT_EQ(p.cookies, QString::fromUtf8(c.cookies));
    }
}

TEST(EmbedPage, EscapesEveryInsertedValue)
{
    const QString page = EmbedPage::forAddress(QStringLiteral("http://h/a.swf?x=\"><script>alert(1)</script>&y"));
    EXPECT_FALSE(page.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(page.contains(QStringLiteral(
        "src=\"http://h/a.swf?x=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;y\"\twidth=\"100%\"")));
    EXPECT_TRUE(page.startsWith(QStringLiteral(
        "<html><body leftmargin=\"0px\" topmargin=\"0px\" marginwidth=\"0px\" marginheight=\"0px\">"
        "<embed type=\"application/x-shockwave-flash\" src=")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("</body></html>")));

    const QString element = EmbedPage::forElement(
        {{QStringLiteral("src"), QStringLiteral("v.swf\"><script>x()</script>")},
         {QStringLiteral("width"), QStringLiteral("100%")},
         {QStringLiteral("bad name\"><script>"), QStringLiteral("1")}});
    EXPECT_FALSE(element.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(element.contains(
        QStringLiteral("<embed src=\"v.swf&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\" width=\"100%\"/>")));
}
