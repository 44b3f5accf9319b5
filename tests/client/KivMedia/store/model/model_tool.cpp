// Builds, deletes and inspects logins' files in $KIV_ROOT for the shell
// checks. Arguments are steps of one process, each a command and a login:
// "build LOGIN", "delete LOGIN", "journal LOGIN" (prints the journal mode of
// the login's pooled connection, which the build set). Exit 0 when every
// step succeeded.

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 != 1)
        return 2;
    try {
        CKivMediaApp app;
        const auto manager = std::make_shared<CKivMediaDBManager>(&app, std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2");
        app.setDBManager(manager);
        int status = 0;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string command = argv[i];
            const std::wstring login = kiv::platform::utf8ToWide(argv[i + 1]);
            if (command == "build") {
                if (app.buildDBScheme(login) != S_OK)
                    status = 1;
            } else if (command == "delete") {
                if (manager->deleteDB(login) != S_OK)
                    status = 1;
            } else if (command == "journal") {
                MediaAutoReleaseConnection holder(manager->getConnection(login));
                DBResultTable table;
                if (!holder.connection || !holder.connection->Execute(L"PRAGMA journal_mode", table))
                    return 1;
                table.first();
                std::printf("%s\n", kiv::platform::wideToUtf8(table.getString(0)).c_str());
            } else {
                return 2;
            }
        }
        app.setDBManager(nullptr);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
