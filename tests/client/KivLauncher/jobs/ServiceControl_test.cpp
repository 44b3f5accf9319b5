// The service switch of the client API, on a unit that does not exist, so
// that nothing of this machine is started or stopped: it fails either way,
// through systemctl where systemd runs, at once where it does not.

#include "kiv/launcher/ServiceControl.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(ServiceControl, AServiceThatCannotBeReachedReportsFailure)
{
    TempRoot root;
    LogCapture log;
    const ServiceControl service("KivNoSuchService" + std::to_string(::getpid()));
    EXPECT_FALSE(service.start());
    EXPECT_FALSE(service.stop());
    struct stat info {};
    if (::stat("/run/systemd/system", &info) != 0) {
        EXPECT_EQ(log.count("no service manager here"), 2);
    }
}
