// The media sources controller's indexing operations for the wizard, against
// the stand-in media library on a real bus (the project's directory in this
// process, in a private network namespace).

#include "kiv/setupwizard/WizardMediaSourcesController.h"

#include "kiv/controlpanel/IndexingPageGuiUpdateThread.h"
#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/launcher/KivManager.h"

#include "ClientBus.h"
#include "LogCapture.h"
#include "StubKivMedia.h"
#include "TempRoot.h"
#include "WizardRun.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class WizardSourcesNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_bus_netns)";
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(stub.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"WizardController"), 0);
        widget.init(&media);
    }
    void TearDown() override
    {
        client.Disconnect();
        stub.Disconnect();
        m_directory.reset();
    }
    std::unique_ptr<WizardMediaSourcesController> controller(KivManager* manager, IndexingWidget* indexing)
    {
        return std::make_unique<WizardMediaSourcesController>(&login, &media, manager, indexing, &table, &list, &add, &remove,
                                                              &iTunes, nullptr, nullptr);
    }

    TempRoot root;
    LogCapture log;
    StubKivMedia stub;
    ClientSatellite client;
    MediaManager media{&client};
    KivManager manager{&client};
    IndexingWidget widget;
    std::wstring login{L"anna"};
    AreTable table;
    QListWidget list;
    QPushButton add, remove;
    QCheckBox iTunes;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(WizardSourcesNetns, StartingNeedsBothPartsAndAnAcceptedRequest)
{
    EXPECT_FALSE(controller(&manager, nullptr)->startIndexing());
    EXPECT_FALSE(controller(nullptr, &widget)->startIndexing());
    EXPECT_EQ(stub.calls(L"StartIndexing"), 0) << "nothing sent";

    stub.reply(L"StartIndexing", 5);
    EXPECT_FALSE(controller(&manager, &widget)->startIndexing());
    EXPECT_FALSE(widget.updateThread()->isRunning()) << "no progress display";

    stub.reply(L"StartIndexing", 0);
    auto started = controller(&manager, &widget);
    EXPECT_TRUE(started->startIndexing());
    EXPECT_TRUE(widget.updateThread()->isRunning());
    EXPECT_TRUE(started->stopIndexing());
    EXPECT_TRUE(widget.isStopRequested());
    EXPECT_TRUE(widget.updateThread()->wait(5000));
    // The stop is sent without waiting for its answer: the library counts it a moment later.
    EXPECT_TRUE(waitUntil([this] { return stub.calls(L"StopIndexing") >= 1; }, 5000));
    EXPECT_EQ(stub.calls(L"StopIndexing"), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("[MediaSourcesController::startIndexing] kivManager or indexingWidget is NULL"), std::string::npos);
    EXPECT_NE(text.find("[MediaSourcesController::startIndexing] error occurred while starting indexing"), std::string::npos);
    EXPECT_NE(text.find("[MediaSourcesController::stopIndexing] indexing successfully stopped"), std::string::npos);
}

TEST_F(WizardSourcesNetns, AStopThatTheLibraryDoesNotTakeStillStopsTheDisplay)
{
    auto sources = controller(&manager, &widget);
    ASSERT_TRUE(sources->startIndexing());
    stub.Disconnect();
    EXPECT_FALSE(sources->stopIndexing());
    EXPECT_TRUE(widget.isStopRequested());
    EXPECT_EQ(log.count("[MediaSourcesController::stopIndexing] error occurred while stopping indexing"), 1);
}

TEST_F(WizardSourcesNetns, TheMacNoteIsHidden)
{
    QLabel* note = widget.findChild<QLabel*>(QStringLiteral("macWarningLabel"));
    ASSERT_NE(note, nullptr);
    widget.setMacWarningVisible(true);
    EXPECT_FALSE(note->isHidden());
    controller(&manager, &widget)->hideMacWarning();
    EXPECT_TRUE(note->isHidden());
}
