// The thirteen exports of the null grabber. Its object follows the library's
// load and unload; no provider is offered and every lineup reads as fully
// retrieved.
#include "CNullGrabber.h"

#include "kiv/guide/GuideFetcherExports.h"

#include <cstring>

using kiv::guide::CNullGrabber;

namespace {

CNullGrabber& grabber()
{
    static CNullGrabber instance;
    return instance;
}

const char kEmptyType[] = "empty";

} // namespace

int Configure(char* lineupType, int capacity)
{
    if (!lineupType)
        return -1;
    if (lineupType[0] == '\0') {
        // Never past the caller's buffer.
        if (capacity < static_cast<int>(sizeof kEmptyType))
            return -1;
        std::memcpy(lineupType, kEmptyType, sizeof kEmptyType);
    }
    grabber().lineupFolder(lineupType);
    return 0;
}

int update(std::string, int, bool) { return 0; }

int Scan(int* result)
{
    if (result)
        *result = 2;
    return 0;
}

int AskAnt(int* result)
{
    if (result)
        *result = 0;
    return 0;
}

int ShowDialogs(int, int) { return -1; }

int IsUpdating(std::string, int* updating)
{
    if (updating)
        *updating = 0;
    return 0;
}

int getProvidersList(std::wstring, std::wstring, std::list<std::wstring>*) { return -1; }

int setProvider(std::wstring, std::wstring, std::wstring, std::wstring) { return -1; }

int getProvider(std::wstring, std::wstring*, std::wstring*, std::wstring*) { return -1; }

int setLoginInfo(std::wstring, std::wstring) { return 0; }

int setChannelList(std::string lineupType, std::map<std::wstring, std::wstring> channels)
{
    return grabber().setChannelList(lineupType, channels);
}

int getChannelRetrievalStatus(std::string, int* progress)
{
    if (progress)
        *progress = 100;
    return 0;
}

int cancelCurrentUpdate(std::string) { return 0; }
