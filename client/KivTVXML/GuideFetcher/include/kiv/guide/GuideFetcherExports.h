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

#include "kiv/guide/GuideGrabberTypes.h"

#include <type_traits>

// The loader looks the exports up through these types.
static_assert(std::is_same_v<decltype(&Open), kiv::guide::OpenFn>);
static_assert(std::is_same_v<decltype(&Close), kiv::guide::CloseFn>);
static_assert(std::is_same_v<decltype(&Configure), kiv::guide::ConfigureFn>);
static_assert(std::is_same_v<decltype(&update), kiv::guide::UpdateFn>);
static_assert(std::is_same_v<decltype(&Scan), kiv::guide::ScanFn>);
static_assert(std::is_same_v<decltype(&AskAnt), kiv::guide::AskAntFn>);
static_assert(std::is_same_v<decltype(&ShowDialogs), kiv::guide::ShowDialogsFn>);
static_assert(std::is_same_v<decltype(&IsUpdating), kiv::guide::IsUpdatingFn>);
static_assert(std::is_same_v<decltype(&getProvidersList), kiv::guide::GetProvidersListFn>);
static_assert(std::is_same_v<decltype(&setProvider), kiv::guide::SetProviderFn>);
static_assert(std::is_same_v<decltype(&getProvider), kiv::guide::GetProviderFn>);
static_assert(std::is_same_v<decltype(&setLoginInfo), kiv::guide::SetLoginInfoFn>);
static_assert(std::is_same_v<decltype(&setChannelList), kiv::guide::SetChannelListFn>);
static_assert(std::is_same_v<decltype(&getChannelRetrievalStatus), kiv::guide::GetChannelRetrievalStatusFn>);
static_assert(std::is_same_v<decltype(&cancelCurrentUpdate), kiv::guide::CancelCurrentUpdateFn>);
