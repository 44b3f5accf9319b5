// On a virtual X display: real clicks and keys on the control panel's
// widgets, the Caps Lock light, and a screenshot of every widget and page.
#include "BoxCloser.h"
#include "PageShot.h"
#include "RecordingPage.h"
#include "WiredMainWindow.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/controlpanel/KMainWindow.h"
#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KSplashScreen.h"
#include "kiv/controlpanel/KTitleBar.h"
#include "kiv/controlpanel/MediaSourcesFiltersWidget.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/platform/Keyboard.h"

#include <gtest/gtest.h>

#include <QFormLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

using kiv::platform::LockState;
using kiv::test::PageShot;

bool pressCapsLock()
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Caps_Lock")}) == 0;
}

/// A page with a button that opens the next page, as the home page does.
class LinkPage : public RecordingPage {
public:
    LinkPage(const QString& name, KContent* next) : RecordingPage(name)
    {
        auto* open = new QPushButton(QStringLiteral("Open %1").arg(next ? next->getName() : QString()), this);
        open->setObjectName(QStringLiteral("open"));
        layout()->addWidget(open);
        QObject::connect(open, &QPushButton::clicked, [this, next] {
            if (next)
                getNavigator()->loadNextScreen(next);
        });
    }
};

/// The main window showing "Home", whose button opens "Media sources".
struct TwoPageWindow : WiredMainWindow {
    TwoPageWindow()
    {
        first.setNavigator(&navigator);
        second.setNavigator(&navigator);
        navigator.loadNextScreen(&first);
    }
    LinkPage second{QStringLiteral("Media sources"), nullptr};
    LinkPage first{QStringLiteral("Home"), &second};
};

/// A small form holding a password field, as the login screen does.
struct PasswordForm {
    PasswordForm()
    {
        auto* layout = new QFormLayout(&form);
        layout->addRow(QStringLiteral("Login"), login);
        layout->addRow(QStringLiteral("Password"), field);
        form.resize(300, 80);
    }
    QWidget form;
    QLineEdit* login{new QLineEdit(&form)};
    KPasswordField* field{new KPasswordField(&form)};
};

void fillTable(AreTable& table, std::vector<int>& data)
{
    data.assign(3, 0);
    const bool flags[3][4] = {{true, false, true, false}, {false, true, false, true}, {true, true, true, true}};
    for (int i = 0; i < 3; ++i)
        table.addRow(QStringLiteral("/home/user/Media/Folder number %1").arg(i),
                     new MediaSourcesFiltersWidget(flags[i][0], flags[i][1], flags[i][2], flags[i][3]), QFont(), &data[i]);
    table.setSecondColumnWidth(95);
    table.setRowHeight(20);
}

TEST(ControlPanelXvfb, PagesTablePasswordAndFiltersFollowClicksAndKeys)
{
    TwoPageWindow main;
    LinkPage& first = main.first;
    LinkPage& second = main.second;
    main.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main.window));

    QTest::mouseClick(first.findChild<QPushButton*>(QStringLiteral("open")), Qt::LeftButton);
    EXPECT_EQ(main.navigator.stack().size(), 2);
    EXPECT_TRUE(second.isVisible());
    EXPECT_FALSE(first.isVisible());
    QToolButton* back = main.window.titleBar()->backButton();
    ASSERT_TRUE(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(main.navigator.stack().size(), 1);
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(first.updates, 2);
    EXPECT_EQ(second.commits, 1);

    // Typing into the password field keeps the text and never shows it.
    PasswordForm password;
    password.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&password.form));
    password.form.activateWindow();
    password.field->setFocus();
    QTest::keyClicks(password.field, QStringLiteral("s3cret!"));
    EXPECT_EQ(password.field->text(), QStringLiteral("s3cret!"));
    EXPECT_EQ(password.field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password.field->displayText().count(QStringLiteral("s3cret")), 0);

    // A click selects a row, "Edit" reports it, the filter toggles answer clicks.
    AreTable table;
    std::vector<int> data;
    fillTable(table, data);
    table.resize(371, 201);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QSignalSpy edits(&table, &AreTable::editClicked);
    QTableWidget* grid = table.table();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(1, 0)).center());
    EXPECT_TRUE(table.findChild<QPushButton*>(QStringLiteral("removeButton"))->isEnabled());
    QTest::mouseClick(table.findChild<QPushButton*>(QStringLiteral("editButton")), Qt::LeftButton);
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).value<AreTableItem>().userData, &data[1]);
    auto* bar = dynamic_cast<MediaSourcesFiltersWidget*>(table.itemAt(0).cellWidget);
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("audioButton")), Qt::LeftButton);
    EXPECT_TRUE(bar->isAudioChecked());
    QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("audioButton")), Qt::LeftButton);
    EXPECT_FALSE(bar->isAudioChecked());
}

TEST(ControlPanelXvfb, CapsLockPictureFollowsTheLightWhileFocused)
{
    ASSERT_NE(kiv::platform::capsLockState(), LockState::Unknown) << "an X display reads the Caps Lock light";
    if (kiv::platform::capsLockState() == LockState::On) {
        ASSERT_TRUE(pressCapsLock());
    }
    PasswordForm password;
    password.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&password.form));
    password.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&password.form));
    password.field->setFocus();
    QTRY_VERIFY(password.field->hasFocus());
    EXPECT_FALSE(password.field->isWarningShown());

    ASSERT_TRUE(pressCapsLock()) << "xdotool is needed";
    QTRY_VERIFY_WITH_TIMEOUT(kiv::platform::capsLockState() == LockState::On, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(password.field->isWarningShown(), 3000);
    PageShot shots(QStringLiteral("ControlPanelXvfb"));
    EXPECT_TRUE(shots.check(&password.form, QStringLiteral("password_field_caps_lock")));

    // Leaving the field removes it; coming back with the light on shows it.
    password.login->setFocus();
    QTRY_VERIFY(!password.field->isWarningShown());
    password.field->setFocus();
    QTRY_VERIFY(password.field->isWarningShown());

    ASSERT_TRUE(pressCapsLock());
    QTRY_VERIFY_WITH_TIMEOUT(kiv::platform::capsLockState() == LockState::Off, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!password.field->isWarningShown(), 3000);
}

TEST(ControlPanelXvfb, ScreenshotsOfEveryWidgetAndPage)
{
    PageShot shots(QStringLiteral("ControlPanelXvfb"));

    TwoPageWindow main;
    main.navigator.loadNextScreen(&main.second);
    EXPECT_TRUE(shots.check(&main.window, QStringLiteral("main_window")));
    EXPECT_TRUE(shots.check(main.window.titleBar(), QStringLiteral("title_bar")));

    KSplashScreen splash;
    splash.show();
    EXPECT_TRUE(shots.check(&splash, QStringLiteral("splash")));
    splash.hide();

    PopupManager::setOverlay(main.window.overlay());
    PopupManager::waitingStart(QStringLiteral("Connecting to the media server..."));
    QTest::qWait(300);
    EXPECT_TRUE(shots.check(&main.window, QStringLiteral("overlay_spinner")));
    PopupManager::waitingStop();

    struct Box {
        const char* name;
        std::function<void()> show;
    };
    const Box boxes[] = {
        {"box_critical", [] { PopupManager::critical(nullptr, QStringLiteral("Error"), QStringLiteral("The media server cannot be reached.")); }},
        {"box_information", [] { PopupManager::information(nullptr, QStringLiteral("Information"), QStringLiteral("Your changes were saved.")); }},
        {"box_question", [] { PopupManager::question(nullptr, QStringLiteral("Warning"), QStringLiteral("Remove this folder from the library?")); }},
    };
    for (const Box& box : boxes) {
        bool dimmed = false;
        BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* shown) {
            dimmed = main.window.overlay()->isVisible();
            EXPECT_TRUE(shots.check(shown, QLatin1String(box.name)));
            if (QAbstractButton* cancel = shown->button(QMessageBox::Cancel))
                cancel->click();
        });
        box.show();
        EXPECT_EQ(closer.closed(), 1) << box.name;
        EXPECT_TRUE(dimmed) << box.name;
    }
    PopupManager::setOverlay(nullptr);

    AreTable empty;
    empty.resize(371, 201);
    empty.show();
    empty.showMessage(QStringLiteral("No media source found. Click + to add a folder."));
    EXPECT_TRUE(shots.check(&empty, QStringLiteral("table_empty")));

    AreTable filled;
    std::vector<int> data;
    fillTable(filled, data);
    filled.resize(371, 201);
    filled.selectRow(2);
    EXPECT_TRUE(shots.check(&filled, QStringLiteral("table_filled")));

    QWidget barHolder;
    auto* bar = new MediaSourcesFiltersWidget(true, false, true, false, &barHolder);
    bar->move(4, 4);
    barHolder.resize(103, 24);
    EXPECT_TRUE(shots.check(&barHolder, QStringLiteral("filter_bar")));

    QWidget indexingHolder;
    auto* indexing = new IndexingWidget(&indexingHolder);
    indexing->resize(380, 110);
    indexingHolder.resize(380, 110);
    EXPECT_TRUE(shots.check(&indexingHolder, QStringLiteral("indexing_initial")));
    const QString longPath = QStringLiteral("/home/user/Music/Artists/A band with a very long name/An album/"
                                            "Disc 2/07 - A song whose title does not fit.mp3");
    struct State {
        const char* name;
        int state, processed, total;
        QString path;
    };
    const State states[] = {
        {"indexing_preindexing", 0, 0, 120, QStringLiteral("/home/user/Music")},
        {"indexing_indexing", 1, 37, 120, longPath},
        {"indexing_processing_video", 2, 3, 8, QStringLiteral("/home/user/Videos/holiday.mkv")},
        {"indexing_commit", 3, 120, 120, QString()},
        {"indexing_precaching", 5, 0, 0, QString()},
        {"indexing_done", 4, 120, 120, QString()},
        {"indexing_error", 6, 0, 0, QString()},
    };
    for (const State& state : states) {
        IndexingReading reading;
        reading.state = state.state;
        reading.processed = state.processed;
        reading.total = state.total;
        reading.path = state.path;
        indexing->showReading(reading);
        EXPECT_TRUE(shots.check(&indexingHolder, QLatin1String(state.name)));
    }
}

} // namespace
