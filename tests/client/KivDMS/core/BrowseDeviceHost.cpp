// The ContentDirectory on the real UPnP stack, for the Browse script: a root
// "0" holding "1", which lists the same track twice and a title that needs
// escaping. Stream URLs are made up here instead of asked of the bus. Prints
// the device's base URL and stops when its standard input closes.
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/dms/UpnpDevice.h"
#include "kiv/dms/UpnpLibrary.h"
#include "kiv/upnp/UpnpListenAddress.h"

#include "DidlTestSupport.h"

#include <boost/make_shared.hpp>

#include <iostream>
#include <stdexcept>

int main()
{
    try {
        auto library = boost::make_shared<UpnpLibrary>(upnpListenAddress(), 0);
        auto server = UpnpWebServer::getInstance(true);
        auto directory = boost::make_shared<didltest::Directory>();
        server->addVirtualFolder(directory->images);

        auto top = boost::make_shared<UpnpBrowseObjectStatic>("0", "Root", 0);
        top->setExpiration(UpnpBrowseObject::kNeverExpires);
        auto music = boost::make_shared<UpnpBrowseObjectStatic>("1", "Music & <More>", 0);
        top->addChild(music);
        for (const char* id : {"a", "b"}) {
            auto track = boost::make_shared<UpnpBrowseAudio>(id, "Rock 'n' \"Roll\" & <Blues>");
            track->setImageId(L"same");
            track->artist = "A&B";
            track->setRating("4");
            music->addChild(track);
        }
        music->setAlphabetical(false); // players that sort themselves number it
        top->setContentDirectory(directory.get());

        std::list<UpnpDevice::ServicePtr> services = {directory};
        auto device = boost::make_shared<UpnpDevice>("Kiv", server, services);
        std::cout << "URL " << UpnpWebServer::getBaseUrl() << "/" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        device.reset();
        services.clear();
        directory.reset();
        server.reset();
        library.reset();
    } catch (const std::exception& e) {
        std::cerr << "browse host: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
