// Starts the media server's root device with test-only ContentDirectory and
// ConnectionManager services and the registrar, on upnp.listenAddress, in
// the module's order; prints its description URL and stops, in reverse
// order, when its standard input closes.
#include "kiv/dms/UpnpDevice.h"
#include "kiv/dms/UpnpLibrary.h"
#include "kiv/dms/UpnpMediaReceiverRegistrar.h"
#include "kiv/upnp/UpnpListenAddress.h"
#include "kiv/upnp/UpnpStack.h"

#include "UpnpTestSupport.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <iostream>
#include <stdexcept>

int main()
{
    try {
        auto library = boost::make_shared<UpnpLibrary>(upnpListenAddress(), 0);
        auto server = UpnpWebServer::getInstance(true);
        std::list<UpnpDevice::ServicePtr> services = {upnptest::makeContentDirectory(), upnptest::makeConnectionManager(),
                                                      boost::make_shared<UpnpMediaReceiverRegistrar>()};
        auto device = boost::make_shared<UpnpDevice>("Kiv", server, services);
        std::cout << "URL " << UpnpWebServer::getBaseUrl() << "/" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        device.reset();
        server.reset();
        library.reset();
    } catch (const std::exception& e) {
        std::cerr << "device host: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
