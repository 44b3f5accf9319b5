/*
 * Runs tables of cases against the host's argument handling: taking the window flag out of an
 * argument vector, joining the words behind the module name into one wide string, and reading a
 * password line from a stream. The first two tests work on Argv, which imitates what main
 * receives; the flag test lets the call change it in place and then reads it back. The password
 * test uses string streams instead.
 */
#include "HostArguments.h"

#include "kiv/foundation/ModuleExports.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Owns the words and a null-terminated pointer array into them, so that a callee can edit argc and
// argv as it would main's. The pointers hold only while the strings in words stay where they are.
struct Argv {
    explicit Argv(std::vector<std::string> words) : words(std::move(words))
    {
        // this-> is needed: the parameter of the same name hides the member and has already been
        // moved from.
        for (std::string& w : this->words)
            pointers.push_back(&w[0]);
        pointers.push_back(nullptr);
        argc = static_cast<int>(this->words.size());
    }
    // Reads through the pointers and the current argc, not through words, so it shows what the
    // callee left behind.
    std::vector<std::string> rest() const { return std::vector<std::string>(pointers.begin(), pointers.begin() + argc); }
    std::vector<std::string> words;
    std::vector<char*> pointers;
    int argc{0};
};

TEST(HostArgumentsTest, TakesTheFirstGuiFlagOnly)
{
    struct Case {
        std::vector<std::string> argv;
        bool gui;
        std::vector<std::string> rest;
    };
    // Index 0 is the program name, so a lone "--gui" there is kept. A second "--gui" is kept as
    // well, and other case or a single dash does not match.
    const Case cases[] = {
        {{"Kiv"}, false, {"Kiv"}},
        {{"Kiv", "--gui"}, true, {"Kiv"}},
        {{"Kiv", "KivA.so", "--gui", "a"}, true, {"Kiv", "KivA.so", "a"}},
        {{"Kiv", "--gui", "KivA.so", "--gui"}, true, {"Kiv", "KivA.so", "--gui"}},
        {{"Kiv", "--GUI", "-gui"}, false, {"Kiv", "--GUI", "-gui"}},
        {{"--gui"}, false, {"--gui"}},
    };
    for (const Case& c : cases) {
        Argv argv(c.argv);
        EXPECT_EQ(HostArguments::takeGuiFlag(argv.argc, argv.pointers.data()), c.gui);
        EXPECT_EQ(argv.rest(), c.rest);
        // The terminator has to move up with the words: {"Kiv", "--gui"} ends with argc 1 and the
        // null at index 1.
        EXPECT_EQ(argv.pointers[argv.argc], nullptr);
    }
}

TEST(HostArgumentsTest, EachArgumentIsPrecededByOneSpace)
{
    struct Case {
        std::vector<std::string> argv;
        std::wstring expected;
    };
    const Case cases[] = {
        {{"Kiv", "KivA.so"}, L""},
        {{"Kiv", "KivA.so", "a", "b"}, L" a b"},
        {{"Kiv", "KivA.so", "two words", "\xc3\xa9"}, L" two words \u00e9"},
        // The module reads such a password from the input itself: the host leaves "-" alone.
        {{"Kiv", "KivA.so", "-user", "u", "-password", "-"}, L" -user u -password -"},
    };
    for (const Case& c : cases) {
        Argv argv(c.argv);
        // Index 2 is the first word behind the module name, so {"Kiv", "KivA.so", "a", "b"} gives
        // " a b", with the leading blank.
        EXPECT_EQ(HostArguments::argumentString(argv.argc, argv.pointers.data(), 2), c.expected);
    }
}

TEST(HostArgumentsTest, ASecretLineIsReadWhole)
{
    const std::string long80 = [] {
        std::string text;
        for (int i = 0; i < 80; ++i) // 80 characters, 200 bytes
            text += i % 2 ? "\xe2\x82\xac" : "\xc3\xa9";
        return text;
    }();
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"correct horse battery staple\n", "correct horse battery staple"},
        {"crlf\r\nnext\n", "crlf"},
        {"  blanks at both ends  \n", "  blanks at both ends  "},
        {long80 + "\n", long80},
        {"no line end", "no line end"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        EXPECT_EQ(kiv::module::readSecretLine(input), c.expected);
    }
    std::istringstream huge(std::string(10000, 'x') + "\nrest");
    // Of the 10000 characters 4096 are returned; the other 5904 and the line end are dropped, so
    // the next getline starts at "rest".
    EXPECT_EQ(kiv::module::readSecretLine(huge, 4096), std::string(4096, 'x'));
    std::string rest;
    std::getline(huge, rest);
    EXPECT_EQ(rest, "rest"); // the cut line is consumed whole
}

} // namespace
