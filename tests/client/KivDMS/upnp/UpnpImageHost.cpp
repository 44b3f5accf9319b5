// Starts the web server with the "/images/" folder over a test image
// source, on upnp.listenAddress, as the media server module does; prints an
// issued local image URL ("LOCAL"), an issued remote one ("REMOTE") and the
// folder URL ("FOLDER"), and stops when its standard input closes. The
// URLs carry the tags of a fixed installation key; with the argument
// "again" it hands out nothing and prints only the folder, as a restarted
// server that no player browsed yet.
#include "kiv/dms/InstallationKey.h"
#include "kiv/dms/UpnpLibrary.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/upnp/UpnpListenAddress.h"

#include "TestImageSource.h"

#include <boost/make_shared.hpp>

#include <iostream>
#include <stdexcept>

int main(int argc, char** argv)
{
    const bool again = argc > 1 && std::string(argv[1]) == "again";
    try {
        auto library = boost::make_shared<UpnpLibrary>(upnpListenAddress(), 0);
        auto server = UpnpWebServer::getInstance(true);
        auto images = boost::make_shared<UpnpWebImage>("/images/", boost::make_shared<TestImageSource>());
        const InstallationKey key(std::string(32, 'k'));
        images->setIdTag([&key](const std::string& imageId) { return key.tag("image id", imageId); });
        server->addVirtualFolder(images);
        // The module hands in the format table; a fixed text shows what the
        // answers carry.
        server->setContentFeatures([](const std::string& type) {
            return type == "image/jpeg" ? std::string("DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01") : std::string("*");
        });
        if (!again)
            std::cout << "LOCAL " << images->getImageUrl("F*/srv/pictures/cover 1.jpg", 160, 160, ".jpg", false) << "\n"
                      << "REMOTE " << images->getImageUrl("http://10.89.0.9/art.png?size=160&v=2", 160, 160, ".png", false)
                      << "\n";
        std::cout << "FOLDER " << images->getUrl() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        server.reset();
        library.reset();
    } catch (const std::exception& e) {
        std::cerr << "image host: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
