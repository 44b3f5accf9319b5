#include "kiv/launcher/instance/KivSingleInstance.h"

#include "CiSkip.h"
#include "GuiTestSupport.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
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

/// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { m_had ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had{false};
};

/// A listener of uid 65534 that answers like a launcher, bound at path, ended with the object.
class ForeignListener {
public:
    explicit ForeignListener(const std::string& path)
    {
        const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " KIV_FOREIGN_LISTENER " '" +
                                    path + "' 2>&1";
        m_pipe = ::popen(command.c_str(), "r");
        char line[256] = {};
        if (m_pipe && std::fgets(line, sizeof line, m_pipe) && std::sscanf(line, "ready %d", &m_pid) != 1)
            m_error = line;
    }
    ~ForeignListener()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool listening() const { return m_pid > 0; }
    const std::string& error() const { return m_error; }

private:
    FILE* m_pipe{nullptr};
    int m_pid{0};
    std::string m_error{"no answer"};
};

} // namespace

// Another local user listening where a start looks, at the place the socket
// had in the shared temporary folder or (put there by root) at its place
// now, is no running launcher: the start goes on and takes the place, and a
// message for the launcher does not go to it.
TEST_F(KivSingleInstanceTest, AnotherUsersListenerIsNoInstance)
{
    if (::geteuid() != 0)
        KIV_SKIP_OR_FAIL("needs root to act as another user");
    const std::string run = root.path() + "/run";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", run);
    const QString program = QStringLiteral("KivLauncherTest");
    // Where the socket was: the shared temporary folder, keyed by the root's text.
    const QByteArray digest =
        QCryptographicHash::hash(root.path().c_str(), QCryptographicHash::Sha1).toHex().left(12);
    const QString oldPlace = QDir::tempPath() + QStringLiteral("/%1-%2-%3").arg(program).arg(::getuid()).arg(QString::fromLatin1(digest));
    const QString newPlace = KivSingleInstance::serverName(program);
    ASSERT_FALSE(newPlace.isEmpty());

    // Bound where that user may write, then moved into place: a bound socket
    // keeps its listener wherever its file goes.
    std::string shared = QDir::tempPath().toStdString() + "/kiv-foreign-XXXXXX";
    ASSERT_NE(::mkdtemp(&shared[0]), nullptr);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    for (const QString& place : {oldPlace, newPlace}) {
        SCOPED_TRACE(place.toStdString());
        ForeignListener foreign(shared + "/socket");
        ASSERT_TRUE(foreign.listening()) << foreign.error();
        ASSERT_EQ(::rename((shared + "/socket").c_str(), QFile::encodeName(place).constData()), 0);

        KivSingleInstance sender(program);
        EXPECT_FALSE(sender.sendMessage(QStringLiteral("QUIT_KIV"), 1000)) << "a message went to another user";
        KivSingleInstance first(program);
        EXPECT_FALSE(first.isRunning()) << "another user's listener kept the start from running";
        KivSingleInstance second(program);
        EXPECT_TRUE(second.isRunning()) << "the start did not take the place";
        first.release();
        QFile::remove(place);
    }
    ::rmdir(shared.c_str());
}

// A root spelled through a link, with a trailing '/' or with "." and "..",
// is the one root: a second start so spelled meets the running launcher.
TEST_F(KivSingleInstanceTest, OneRootHoweverSpelled)
{
    const QString program = QStringLiteral("KivLauncherTest");
    const std::string real = root.path() + "/data";
    const std::string link = root.path() + "/link";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((real + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    QString plain;
    {
        ScopedEnv env("KIV_ROOT", real);
        plain = KivSingleInstance::serverName(program);
    }
    for (const std::string& spelling : {link, link + "/", real + "/", real + "//", real + "/sub/..", link + "/./sub/../"}) {
        ScopedEnv env("KIV_ROOT", spelling);
        EXPECT_EQ(KivSingleInstance::serverName(program).toStdString(), plain.toStdString()) << spelling;
    }
    ScopedEnv env("KIV_ROOT", real + "/sub");
    EXPECT_NE(KivSingleInstance::serverName(program).toStdString(), plain.toStdString()) << "another root";

    ScopedEnv first("KIV_ROOT", real);
    KivSingleInstance running(program);
    EXPECT_FALSE(running.isRunning());
    ScopedEnv second("KIV_ROOT", link + "/");
    KivSingleInstance throughLink(program);
    EXPECT_TRUE(throughLink.isRunning());
}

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
