/*
 * Tests an exception that carries an integer code and a wide message, and the derived kinds that
 * set the code themselves. The plain type is tried for its defaults, its length limit and its
 * copies. A table then throws the kinds one after another and catches them through the base type,
 * with and without a text. The last test builds a kind from another error, where the source's code
 * takes the place of the kind's own.
 */
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

TEST(KivAPIException, DefaultsAreCodeMinusOneAndAnEmptyMessage)
{
    EXPECT_EQ(KivAPIException().getCode(), -1);
    EXPECT_STREQ(KivAPIException().getMessage(), L"");
    EXPECT_EQ(KivAPIException(L"text").getCode(), -1);
    EXPECT_STREQ(KivAPIException(L"text").getMessage(), L"text");
    EXPECT_EQ(KivAPIException(7).getCode(), 7);
    EXPECT_STREQ(KivAPIException(7).getMessage(), L"");
    EXPECT_STREQ(KivAPIException(3, nullptr).getMessage(), L"");
}

TEST(KivAPIException, MessageIsCutTo255Characters)
{
    const std::wstring longText(300, L'x');
    // The text is 254 + 2 + 300 = 556 characters long. A cut at 255 keeps the a's and the 'b', so
    // a limit one too low would lose the 'b' and one too high would let in the 'c'.
    const KivAPIException e(2, (std::wstring(254, L'a') + L"bc" + longText).c_str());
    const std::wstring kept = e.getMessage();
    EXPECT_EQ(kept.size(), 255u);
    EXPECT_EQ(kept, std::wstring(254, L'a') + L"b");
    // Exactly 255 characters fit whole: the limit counts the characters without the terminator.
    EXPECT_EQ(std::wstring(KivAPIException(std::wstring(255, L'z').c_str()).getMessage()).size(), 255u);
}

TEST(KivAPIException, EachKindHasItsCodeAndIsCaughtAsTheBase)
{
    struct Case {
        int code;
        std::function<void(const wchar_t*)> raise;
    };
    const Case cases[] = {
        {1, [](const wchar_t* m) { throw KivAPIInvalidParameterException(m); }},
        {403, [](const wchar_t* m) { throw KivAPIAccessDeniedException(m); }},
        {404, [](const wchar_t* m) { throw KivAPINotFoundException(m); }},
        {409, [](const wchar_t* m) { throw KivAPIAlreadyExistingException(m); }},
        {418, [](const wchar_t* m) { throw KivAPIConnectionFailedException(m); }},
        {419, [](const wchar_t* m) { throw KivAPIInactivatedAccountException(m); }},
        {420, [](const wchar_t* m) { throw KivAPIParentAlreadyExistingException(m); }},
        {421, [](const wchar_t* m) { throw KivAPIDirectStreamFailedException(m); }},
        {422, [](const wchar_t* m) { throw KivAPIVeryBadPerformancesException(m); }},
        {423, [](const wchar_t* m) { throw KivAPIBadPerformancesException(m); }},
        {430, [](const wchar_t* m) { throw KivAPIReInstallException(m); }},
    };
    for (const Case& c : cases) {
        // The cast gives both list entries the type const wchar_t*; a bare nullptr would leave the
        // loop's list without a common element type.
        for (const wchar_t* message : {static_cast<const wchar_t*>(nullptr), L"why"}) {
            try {
                c.raise(message);
                // This records a failure without leaving the test, so the remaining kinds still
                // run.
                ADD_FAILURE() << "nothing thrown for " << c.code;
            } catch (const KivAPIException& e) {
                EXPECT_EQ(e.getCode(), c.code);
                EXPECT_STREQ(e.getMessage(), message ? message : L"");
            }
        }
    }
}

TEST(KivAPIException, CopiesKeepCodeAndMessage)
{
    const KivAPIException original(418, L"no connection");
    KivAPIException copy;
    copy = original;
    EXPECT_EQ(copy.getCode(), 418);
    EXPECT_STREQ(copy.getMessage(), L"no connection");
}

TEST(KivAPIException, AKindBuiltFromAnotherErrorKeepsItsCodeAndWhatIsNotTheMessage)
{
    const KivAPIException bus(L"bus failed");
    const KivAPINotFoundException notFound(bus);
    EXPECT_EQ(notFound.getCode(), -1);
    EXPECT_STREQ(notFound.getMessage(), L"bus failed");
    const KivAPIBadPerformancesException slow{KivAPIAccessDeniedException(L"denied")};
    // 403 comes from the source error; the 423 that this kind sets when built from a text is not
    // used.
    EXPECT_EQ(slow.getCode(), 403);
    EXPECT_STREQ(slow.getMessage(), L"denied");
    // The message is read from the field; what() stays the standard text.
    EXPECT_STREQ(KivAPIAccessDeniedException(L"denied").what(), std::exception().what());
}
