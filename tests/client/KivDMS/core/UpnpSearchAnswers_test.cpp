// The table of recent Search answers: bounded in count (the oldest answer
// goes first) and in time (an answer is neither found nor held once expired).
#include "kiv/dms/UpnpSearchAnswers.h"

#include "kiv/dms/UpnpBrowseObjectStatic.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

using Clock = UpnpSearchAnswers::Clock;

boost::shared_ptr<UpnpBrowseObject> object(const std::string& id)
{
    return boost::make_shared<UpnpBrowseObjectStatic>(id, id, 0);
}

} // namespace

TEST(UpnpSearchAnswers, KeepsAtMostItsCapacityDroppingTheOldestFirst)
{
    const Clock::time_point t0 = Clock::now();
    UpnpSearchAnswers answers(3, std::chrono::seconds(60));
    for (const char* id : {"a", "b", "c"}) answers.keep(object(id), t0);
    answers.keep(object("a"), t0); // kept again: the newest now, still one entry
    answers.keep(object("d"), t0); // drops b, the oldest
    EXPECT_EQ(3u, answers.size());
    const struct {
        const char* id;
        bool kept;
    } cases[] = {{"a", true}, {"b", false}, {"c", true}, {"d", true}};
    for (const auto& c : cases) EXPECT_EQ(c.kept, static_cast<bool>(answers.find(c.id, t0))) << c.id;

    // A flood of answers never holds more than the capacity.
    for (int i = 0; i < 1000; ++i) answers.keep(object("f" + std::to_string(i)), t0);
    EXPECT_EQ(3u, answers.size());
    EXPECT_TRUE(answers.find("f999", t0));
    EXPECT_FALSE(answers.find("a", t0));
}

TEST(UpnpSearchAnswers, ExpiredAnswersAreNeitherFoundNorHeld)
{
    const Clock::time_point t0 = Clock::now();
    const auto lifetime = std::chrono::seconds(60);
    UpnpSearchAnswers answers(10, lifetime);
    const boost::weak_ptr<UpnpBrowseObject> old = [&] {
        auto made = object("old");
        answers.keep(made, t0);
        return boost::weak_ptr<UpnpBrowseObject>(made);
    }();
    answers.keep(object("renewed"), t0);
    answers.keep(object("new"), t0 + lifetime / 2);
    answers.keep(object("renewed"), t0 + lifetime / 2);

    const Clock::time_point later = t0 + lifetime;
    EXPECT_FALSE(answers.find("old", later));
    EXPECT_TRUE(answers.find("new", later));
    EXPECT_TRUE(answers.find("renewed", later));
    EXPECT_EQ(1u, answers.dropExpired(later));
    EXPECT_EQ(2u, answers.size());
    EXPECT_TRUE(old.expired()); // its memory is given back, not only hidden
    EXPECT_EQ(2u, answers.dropExpired(t0 + 2 * lifetime));
    EXPECT_EQ(0u, answers.size());
}
