/*
 * Runs RootFoldersAnswer::visit over hand-built answers and collects the paths its callback
 * receives. Paths are compared even when visit throws, because folders ahead of a malformed one
 * have already been handed out by then.
 */
#include "kiv/contracts/RootFoldersAnswer.h"

#include "AnswerValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A well-formed folder: its path first, then a second text that is the same for each folder and
// never expected in the results.
AnswerValue folder(const wchar_t* path) { return array({text(path), text(L"1/name")}); }

struct FoldersCase {
    const char* name;
    AnswerValue out;
    // Expected return value of visit: true for an empty list, false when the answer holds VT_EMPTY
    // in its place. Not compared in rows that throw.
    bool listed;
    std::vector<std::wstring> paths;
    bool throws;
};

} // namespace

TEST(RootFoldersAnswer, GivesThePathsInOrderUpToAMalformedFolder)
{
    const FoldersCase cases[] = {
        {"two folders", answer(array({folder(L"/m/a"), folder(L"/m/b")})), true, {L"/m/a", L"/m/b"}, false},
        {"a folder of its path alone", answer(array({array({text(L"/m/a")})})), true, {L"/m/a"}, false},
        {"an empty path", answer(array({array({none(), text(L"x")})})), true, {L""}, false},
        {"an empty list", answer(array({})), true, {}, false},
        {"no folder (VT_EMPTY)", answer(none()), false, {}, false},
        {"the folders before a malformed one", answer(array({folder(L"/m/a"), text(L"/m/b"), folder(L"/m/c")})), true,
         {L"/m/a"}, true},
        {"a path that is a number", answer(array({array({number(1), text(L"x")})})), true, {}, true},
        {"an empty folder", answer(array({array({})})), true, {}, true},
        {"a list that is a text", answer(text(L"/m")), true, {}, true},
        {"no answer", array({}), true, {}, true},
    };
    for (const FoldersCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeldVariant out;
        c.out.build(out.v);
        // Declared outside the try block so that the paths gathered before an exception can still
        // be checked after it.
        std::vector<std::wstring> paths;
        bool listed = false;
        bool threw = false;
        try {
            listed = RootFoldersAnswer::visit(out.v, [&](const std::wstring& path) { paths.push_back(path); });
        } catch (const VekInvalidParameterException&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        // After a throw, listed still has its initial false because the assignment never took
        // place, so it says nothing about the answer.
        if (!c.throws) {
            EXPECT_EQ(listed, c.listed);
        }
        // With /m/a, a bare text and /m/c, the expected list is /m/a alone: visiting stops at the
        // malformed entry and does not go on to the third.
        EXPECT_EQ(paths, c.paths);
    }
}
