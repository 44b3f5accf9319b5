#pragma once
// The fifteen exports that the TV-guide module looks up in GuideFetcher.so.
// The loader and the grabber are built with the same compiler, so the
// standard-library arguments share one ABI. Every export but Open, Close,
// Scan and AskAnt answers -1 while no grabber is open.

#include <list>
#include <map>
#include <string>

#define KIV_GUIDE_EXPORT extern "C" __attribute__((visibility("default")))

KIV_GUIDE_EXPORT int Open();
KIV_GUIDE_EXPORT int Close();
KIV_GUIDE_EXPORT int Configure(char* lineupType, int capacity);
KIV_GUIDE_EXPORT int update(std::string lineupType, int days, bool manual);
KIV_GUIDE_EXPORT int Scan(int* result);
KIV_GUIDE_EXPORT int AskAnt(int* result);
KIV_GUIDE_EXPORT int ShowDialogs(int, int);
KIV_GUIDE_EXPORT int IsUpdating(std::string lineupType, int* updating);
KIV_GUIDE_EXPORT int getProvidersList(std::wstring channelType, std::wstring zip, std::list<std::wstring>* providers);
KIV_GUIDE_EXPORT int setProvider(std::wstring channelType, std::wstring zip, std::wstring lineup,
                                 std::wstring providerType);
KIV_GUIDE_EXPORT int getProvider(std::wstring channelType, std::wstring* zip, std::wstring* lineup,
                                 std::wstring* providerType);
KIV_GUIDE_EXPORT int setLoginInfo(std::wstring login, std::wstring password);
KIV_GUIDE_EXPORT int setChannelList(std::string lineupType, std::map<std::wstring, std::wstring> channels);
KIV_GUIDE_EXPORT int getChannelRetrievalStatus(std::string lineupType, int* progress);
KIV_GUIDE_EXPORT int cancelCurrentUpdate(std::string lineupType);
