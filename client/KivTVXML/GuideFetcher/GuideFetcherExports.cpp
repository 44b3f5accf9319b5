#include "kiv/guide/GuideFetcherExports.h"
#include "kiv/guide/CTitanGrabber.h"

#include "kiv/foundation/CBBLog.h"

#include <cstring>
#include <memory>

using kiv::guide::CTitanGrabber;

namespace {

/// The library's one grabber, made by Open and destroyed by Close.
std::unique_ptr<CTitanGrabber>& grabber()
{
    static std::unique_ptr<CTitanGrabber> instance;
    return instance;
}

} // namespace

int Open()
{
    logDebug(L"Open()");
    if (!grabber())
        grabber() = std::make_unique<CTitanGrabber>();
    return 0;
}

int Close()
{
    logDebug(L"Close()");
    grabber().reset();
    return 0;
}

int Configure(char* lineupType, int capacity)
{
    if (!grabber() || !lineupType)
        return -1;
    if (lineupType[0] == '\0') {
        if (capacity < static_cast<int>(std::strlen("Analog")) + 1)
            return -1;
        std::strcpy(lineupType, "Analog");
    }
    return grabber()->configure(lineupType);
}

int update(std::string lineupType, int days, bool manual)
{
    return grabber() ? grabber()->update(lineupType, days, manual) : -1;
}

int Scan(int* result)
{
    if (result)
        *result = 0;
    return 0;
}

int AskAnt(int* result)
{
    if (result)
        *result = 0;
    return 0;
}

int ShowDialogs(int, int) { return grabber() ? 0 : -1; }

int IsUpdating(std::string lineupType, int* updating)
{
    if (!grabber() || !updating)
        return -1;
    *updating = grabber()->isUpdating(lineupType) ? 1 : 0;
    return 0;
}

int getProvidersList(std::wstring channelType, std::wstring zip, std::list<std::wstring>* providers)
{
    if (!grabber() || !providers)
        return -1;
    return grabber()->getProvidersList(channelType, zip, *providers);
}

int setProvider(std::wstring channelType, std::wstring zip, std::wstring lineup, std::wstring providerType)
{
    return grabber() ? grabber()->setProvider(channelType, zip, lineup, providerType) : -1;
}

int getProvider(std::wstring channelType, std::wstring* zip, std::wstring* lineup, std::wstring* providerType)
{
    if (!grabber() || !zip || !lineup || !providerType)
        return -1;
    return grabber()->getProvider(channelType, *zip, *lineup, *providerType);
}

int setLoginInfo(std::wstring login, std::wstring password)
{
    if (!grabber())
        return -1;
    grabber()->setLoginInfo(login, password);
    return 0;
}

int setChannelList(std::string lineupType, std::map<std::wstring, std::wstring> channels)
{
    return grabber() ? grabber()->setChannelList(lineupType, channels) : -1;
}

int getChannelRetrievalStatus(std::string lineupType, int* progress)
{
    if (!grabber() || !progress)
        return -1;
    return grabber()->getChannelRetrievalStatus(lineupType, *progress);
}

int cancelCurrentUpdate(std::string) { return grabber() ? 0 : -1; }
