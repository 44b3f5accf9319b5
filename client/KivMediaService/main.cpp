// KivMediaService: installs a systemd unit that runs the launcher as the
// stored user, removes, starts and stops it, or runs the same work in the
// foreground. It never runs as a service itself: systemd runs the launcher.

#include "ServiceWrapper.h"

#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/Registry.h"

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        ServiceWrapper::printUsage(std::cout);
        return ServiceWrapper::kUsageStatus;
    }
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    const std::string option = argv[1];
    ServiceWrapper service(argv[2], std::cout);

    if (option == "-install" || option == "-installstart") {
        // name; name user; name domain user password (the password is not kept).
        int result;
        if (argc == 3) {
            result = service.install(std::string(), std::string(), false);
        } else if (argc == 4) {
            result = service.install(argv[3], std::string(), true);
        } else if (argc == 6) {
            std::cout << "warning: the password is ignored; the service needs none\n";
            result = service.install(argv[4], argv[3], true);
        } else {
            ServiceWrapper::printUsage(std::cout);
            return ServiceWrapper::kUsageStatus;
        }
        if (result == 0 && option == "-installstart")
            result = service.start();
        return result;
    }
    if (argc == 3 && option == "-uninstall")
        return service.uninstall();
    if (argc == 3 && option == "-start")
        return service.start();
    if (argc == 3 && option == "-stop")
        return service.stop();
    if (option == "-console")
        return service.runConsole();

    ServiceWrapper::printUsage(std::cout);
    return ServiceWrapper::kUsageStatus;
}
