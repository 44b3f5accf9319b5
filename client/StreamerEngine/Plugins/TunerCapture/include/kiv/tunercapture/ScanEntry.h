#pragma once
// The "tuner://" entry of the TV input plug-ins: a medium type and further
// fields joined by "/#/" open the type's selected tuner on the channel it
// last played, through the plug-in's own device opener. The channel is kept
// per medium type in Software\Dorvane\Kiv\Devices ("LastChannel <type>", a
// "device://" URL): the last one a TV input opened, or the first of the
// latest scan that found any; without either, the type's default channel.

#include "kiv/platform/OleAuto.h"

#include <functional>
#include <string>

/// Opens a "device://<medium type>/#/<channel>" URL.
using DeviceOpener = std::function<HRESULT(const std::wstring& deviceUrl)>;

/// The default channel of a tuner's medium type, or null for another type.
const wchar_t* defaultTunerChannel(const std::wstring& mediumType);

/// Keeps a "device://<tuner medium type>/#/<channel>" URL as its type's
/// channel; any other URL is left alone.
void rememberTunerChannel(const std::wstring& deviceUrl);

/// The "device://" URL that a tuner of the type plays: the kept channel,
/// else the default one; empty for another type.
std::wstring tunerChannelUrl(const std::wstring& mediumType);

/// E_FAIL with a warning for fewer than two fields, a webcam or an unknown
/// medium type; otherwise what openDevice returns.
HRESULT startScanForDevice(const std::wstring& url, const DeviceOpener& openDevice);
