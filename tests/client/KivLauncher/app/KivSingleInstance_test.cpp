#include "kiv/launcher/instance/KivSingleInstance.h"

#include "GuiTestSupport.h"
#include "TempRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class KivSingleInstanceTest : public ::testing::Test {
protected:
    TempRoot root;
};

/// Sends text from another thread (the receiver needs this thread's loop).
bool sendFromThread(KivSingleInstance& sender, const QString& text, QStringList& received)
{
    std::atomic<int> delivered{-1};
    std::thread thread([&]() { delivered = sender.sendMessage(text, 5000) ? 1 : 0; });
    waitUntil([&]() { return delivered.load() >= 0; }, 10000);
    thread.join();
    waitUntil([&]() { return !received.isEmpty(); }, 2000);
    return delivered.load() == 1;
}

} // namespace

TEST_F(KivSingleInstanceTest, FirstListensSecondFindsItAndMessagesArrive)
{
    KivSingleInstance first(QStringLiteral("KivLauncherTest"));
    KivSingleInstance second(QStringLiteral("KivLauncherTest"));
    QStringList received;
    QObject::connect(&first, &KivSingleInstance::messageReceived, [&](const QString& m) { received << m; });

    EXPECT_FALSE(first.isRunning());
    EXPECT_FALSE(first.isRunning()) << "the listener itself is no other instance";
    EXPECT_TRUE(second.isRunning());

    EXPECT_TRUE(sendFromThread(second, QStringLiteral("QUIT_KIV"), received));
    EXPECT_EQ(received, QStringList{QStringLiteral("QUIT_KIV")});

    // After a release a successor takes over.
    first.release();
    KivSingleInstance third(QStringLiteral("KivLauncherTest"));
    EXPECT_FALSE(third.isRunning());
}

TEST_F(KivSingleInstanceTest, NoListenerMeansUndeliveredAndStaleSocketDoesNotBlock)
{
    const QString name = QStringLiteral("KivLauncherStale");
    KivSingleInstance sender(name);
    EXPECT_FALSE(sender.sendMessage(QStringLiteral("QUIT_KIV"), 500));

    // A socket file that nobody serves, as a crashed instance leaves it.
    QFile stale(KivSingleInstance::serverName(name));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    KivSingleInstance next(name);
    EXPECT_FALSE(next.isRunning());
    KivSingleInstance later(name);
    EXPECT_TRUE(later.isRunning());
}

TEST_F(KivSingleInstanceTest, KeyedByDataRoot)
{
    KivSingleInstance here(QStringLiteral("KivLauncherTest"));
    EXPECT_FALSE(here.isRunning());
    const QString before = KivSingleInstance::serverName(QStringLiteral("KivLauncherTest"));
    TempRoot other;
    EXPECT_NE(KivSingleInstance::serverName(QStringLiteral("KivLauncherTest")), before);
    KivSingleInstance there(QStringLiteral("KivLauncherTest"));
    EXPECT_FALSE(there.isRunning());
}
