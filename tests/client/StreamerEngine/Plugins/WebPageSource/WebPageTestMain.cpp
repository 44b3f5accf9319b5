// The page renderer needs the application's main thread, as in the engine
// host: the tests run on a worker thread while the main thread runs the Qt
// event loop.
#include "CiSkip.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeadlessWeb.h"

#include <QApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    // Logs and settings of the run in a folder of its own, set before any
    // thread of the page engine reads the environment.
    char root[] = "/tmp/kiv-webpage-XXXXXX";
    if (mkdtemp(root))
        setenv("KIV_ROOT", root, 1);
    // The tests read the plug-in's warnings, and its debug lines run too.
    writeRegistryDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", LOG_DEBUG);
    kiv::platform::prepareHeadlessWebRendering();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int result = 0;
    std::thread tests([&result, &app] {
        result = RUN_ALL_TESTS();
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    app.exec();
    tests.join();
    const int code = kiv::test::finishRun(result);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return code;
}
