#include "HostArguments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Argv {
    explicit Argv(std::vector<std::string> words) : words(std::move(words))
    {
        for (std::string& w : this->words)
            pointers.push_back(&w[0]);
        pointers.push_back(nullptr);
        argc = static_cast<int>(this->words.size());
    }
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
        EXPECT_EQ(argv.pointers[argv.argc], nullptr);
    }
}

TEST(HostArgumentsTest, EachArgumentIsPrecededByOneSpace)
{
    struct Case {
        std::vector<std::string> argv;
        std::string input;
        std::wstring expected;
    };
    const Case cases[] = {
        {{"Kiv", "KivA.so"}, "", L""},
        {{"Kiv", "KivA.so", "a", "b"}, "", L" a b"},
        {{"Kiv", "KivA.so", "two words", "\xc3\xa9"}, "", L" two words \u00e9"},
        {{"Kiv", "KivA.so", "-user", "u", "-password", "-"}, "s3cret pass\n", L" -user u -password s3cret pass"},
        {{"Kiv", "KivA.so", "-password", "-", "x"}, "crlf\r\nnext\n", L" -password crlf x"},
        {{"Kiv", "KivA.so", "-password", "plain"}, "unused\n", L" -password plain"},
        {{"Kiv", "KivA.so", "-", "-password"}, "unused\n", L" - -password"},
        {{"Kiv", "KivA.so", "-password", "-"}, "", L" -password "},
    };
    for (const Case& c : cases) {
        Argv argv(c.argv);
        std::istringstream input(c.input);
        EXPECT_EQ(HostArguments::argumentString(argv.argc, argv.pointers.data(), 2, input), c.expected);
    }
}

} // namespace
