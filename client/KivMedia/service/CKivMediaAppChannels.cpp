#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/InternetChannelsMediaSource.h"


int32_t CKivMediaApp::resyncInternetChannels()
{
    // The import runs here to its end rather than on a thread that the
    // source's destruction would stop at its first test.
    InternetChannelsMediaSource source(this, MediaSource::libraryUsers(), L"iTVListing", true);
    source.setPass(1);
    source.scan();
    return 0;
}

int32_t CKivMediaApp::webSyncInternetChannels()
{
    return static_cast<int32_t>(0x80004004);
}

std::map<std::wstring, std::wstring> CKivMediaApp::getWebChannels(const std::wstring& login,
                                                                  const std::vector<std::wstring>& types)
{
    return InternetChannelsMediaSource::getWebChannels(login, types);
}
