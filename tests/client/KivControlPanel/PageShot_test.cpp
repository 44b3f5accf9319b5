// The screenshot check itself: it must catch the faults it is there for.
#include "PageShot.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace {

TEST(PageShotCheck, BlankAndClippedPagesFailAndAFittingOnePasses)
{
    kiv::test::PageShot shots(QStringLiteral("PageShotCheck"));

    QWidget fitting;
    auto* layout = new QVBoxLayout(&fitting);
    layout->addWidget(new QLabel(QStringLiteral("Media sources"), &fitting));
    layout->addWidget(new QCheckBox(QStringLiteral("Index when idle"), &fitting));
    fitting.resize(240, 90);
    EXPECT_TRUE(shots.check(&fitting, QStringLiteral("fitting")));

    QWidget empty;
    empty.resize(100, 60);
    EXPECT_FALSE(shots.check(&empty, QStringLiteral("blank")));

    struct Case {
        const char* name;
        std::function<void(QWidget&)> build;
    };
    const Case cases[] = {
        {"label too narrow",
         [](QWidget& page) { (new QLabel(QStringLiteral("A label whose text is long"), &page))->setGeometry(5, 5, 40, 20); }},
        {"button too narrow",
         [](QWidget& page) { (new QPushButton(QStringLiteral("Refresh the list"), &page))->setGeometry(5, 5, 30, 25); }},
        {"check box too narrow",
         [](QWidget& page) { (new QCheckBox(QStringLiteral("Start with the session"), &page))->setGeometry(5, 5, 40, 20); }},
        {"child outside its parent",
         [](QWidget& page) { (new QLabel(QStringLiteral("ok"), &page))->setGeometry(190, 5, 30, 20); }},
        {"wrapped label too short",
         [](QWidget& page) {
             auto* label = new QLabel(QStringLiteral("one two three four five six seven eight nine ten"), &page);
             label->setWordWrap(true);
             label->setGeometry(5, 5, 60, 16);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        page.resize(200, 60);
        c.build(page);
        EXPECT_FALSE(kiv::test::PageShot::clipProblem(&page).isEmpty());
        EXPECT_FALSE(shots.check(&page, QStringLiteral("clipped")));
    }
}

} // namespace
