#include "kiv/foundation/QtStrings.h"

#include <gtest/gtest.h>

TEST(QtStrings, TextCrossesBetweenQtAndTheStringClass)
{
    const std::string utf8("caf\xC3\xA9\0x \xF0\x9F\x8E\xB5", 12);
    const QString q = toQString(utf8);
    EXPECT_EQ(q.size(), 9); // UTF-16 units; the embedded 0 is kept: length from the string
    EXPECT_EQ(q.at(3), QChar(0xE9));
    EXPECT_EQ(toCStdStr(q), utf8);
    EXPECT_EQ(toCStdStrW(q), std::wstring(L"caf\u00e9\0x \U0001F3B5", 8));
    EXPECT_TRUE(toQString(std::string()).isEmpty());
    EXPECT_TRUE(toCStdStr(QString()).empty());
    // Ill-formed UTF-8 becomes U+FFFD on the way in.
    EXPECT_EQ(toQString("a\xFF"), QString::fromUtf8("a\xEF\xBF\xBD"));
}
