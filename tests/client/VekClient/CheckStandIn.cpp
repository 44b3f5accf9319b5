// The maker's service for one account check, as a program for the check's
// script: it installs the test CA in the installation that $KIV_ROOT's
// registry names, points the "server" setting at itself, prints "READY",
// takes one link, answers "accepted" when the digest is that of the expected
// password and "refused" otherwise (after a second, so that the script can
// look at the running check), and waits for the link to close.
#include "kiv/vekclient/Sha1Hex.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include "LinkStandIn.h"
#include "TlsTestServer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INSTALL_DIR EXPECTED_PASSWORD\n", argv[0]);
        return 2;
    }
    const TestCertificates& certificates = testCertificates();
    if (!certificates.made) {
        std::fprintf(stderr, "test certificates: %s\n", certificates.error.c_str());
        return 3;
    }
    const fs::path install = argv[1];
    fs::create_directories(install / "bin");
    fs::copy_file(certificates.caFile, install / "bin" / "kivcacert.pem", fs::copy_options::overwrite_existing);
    LinkStandIn standIn(certificates.goodCert, certificates.serverKey);
    if (standIn.port() <= 0)
        return 4;
    auto registry = CRegistry::getInstance();
    const wchar_t* key = L"Software\\Dorvane\\Kiv\\VekClient";
    registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(install.string()));
    registry->setDWORD(key, L"noproxy", 1);
    registry->setString(key, L"server", L"localhost:" + std::to_wstring(standIn.port()));
    std::printf("READY\n");
    std::fflush(stdout);

    auto peer = standIn.accept(30000);
    if (!peer)
        return 5;
    ReceivedAuthentication auth;
    if (!readAuthentication(*peer, auth))
        return 6;
    const std::string expected = kiv::platform::wideToUtf8(kiv::vekclient::sha1Hex(kiv::platform::utf8ToWide(argv[2])));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool right = auth.password == expected;
    if (right ? !(peer->sendInt(7) && peer->sendInt(0))
              : !(peer->sendInt(7) && peer->sendInt(1) && peer->sendCString("bad password")))
        return 7;
    peer->closedWithin(10000);
    std::printf("%s\n", right ? "accepted" : "refused");
    return 0;
}
