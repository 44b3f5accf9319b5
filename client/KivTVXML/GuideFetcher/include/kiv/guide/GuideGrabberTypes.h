#pragma once
// The signatures of the guide grabber exports, shared by both grabbers (their
// export declarations are checked against them) and by the TV-guide module
// that looks them up, so that the by-value standard-library arguments match.

#include <list>
#include <map>
#include <string>

namespace kiv::guide {

using OpenFn = int (*)();
using CloseFn = int (*)();
using ConfigureFn = int (*)(char* lineupType, int capacity);
using UpdateFn = int (*)(std::string lineupType, int days, bool manual);
using ScanFn = int (*)(int* result);
using AskAntFn = int (*)(int* result);
using ShowDialogsFn = int (*)(int, int);
using IsUpdatingFn = int (*)(std::string lineupType, int* updating);
using GetProvidersListFn = int (*)(std::wstring channelType, std::wstring zip, std::list<std::wstring>* providers);
using SetProviderFn = int (*)(std::wstring channelType, std::wstring zip, std::wstring lineup,
                              std::wstring providerType);
using GetProviderFn = int (*)(std::wstring channelType, std::wstring* zip, std::wstring* lineup,
                              std::wstring* providerType);
using SetLoginInfoFn = int (*)(std::wstring login, std::wstring password);
using SetChannelListFn = int (*)(std::string lineupType, std::map<std::wstring, std::wstring> channels);
using GetChannelRetrievalStatusFn = int (*)(std::string lineupType, int* progress);
using CancelCurrentUpdateFn = int (*)(std::string lineupType);

} // namespace kiv::guide
