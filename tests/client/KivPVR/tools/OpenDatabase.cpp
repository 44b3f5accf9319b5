// Opens the recorder's database in its data folder under $KIV_ROOT, as the
// module's start-up does (creating or upgrading it), and closes it: exit 0
// when it opened, 1 when not.

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"

int main()
{
    std::wstring folder;
    PVRVek::GetAppDataPath(folder);
    SQLite db;
    const bool opened = db.Initialize(folder);
    db.Close();
    return opened ? 0 : 1;
}
