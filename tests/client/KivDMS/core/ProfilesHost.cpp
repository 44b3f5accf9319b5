// Starts the device-profile manager as the module does and runs its event
// loop until the download it started (if any) has ended; prints the loaded
// version and the number of profiles.
#include "kiv/dms/DeviceInfoManager.h"
#include "kiv/foundation/Utf8.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto manager = DeviceInfoManager::getInstance(true);
    if (manager->isDownloading()) {
        QObject::connect(manager.get(), &DeviceInfoManager::downloadFinished, &app, &QCoreApplication::quit);
        QTimer::singleShot(10000, &app, &QCoreApplication::quit);
        app.exec();
    }
    std::printf("version=%s profiles=%zu\n", wideToUtf8(manager->getVersion()).c_str(), manager->getDevices()->size());
    return manager->isDownloading() ? 1 : 0;
}
