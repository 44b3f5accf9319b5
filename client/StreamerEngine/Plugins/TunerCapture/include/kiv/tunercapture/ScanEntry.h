#pragma once
// The "tuner://" entry of the TV input plug-ins: a medium type and further
// fields joined by "/#/" open the type's selected tuner on its default
// channel, through the plug-in's own device opener.

#include "kiv/platform/OleAuto.h"

#include <functional>
#include <string>

/// Opens a "device://<medium type>/#/<channel>" URL.
using DeviceOpener = std::function<HRESULT(const std::wstring& deviceUrl)>;

/// The default channel of a tuner's medium type, or null for another type.
const wchar_t* defaultTunerChannel(const std::wstring& mediumType);

/// E_FAIL with a warning for fewer than two fields, a webcam or an unknown
/// medium type; otherwise what openDevice returns.
HRESULT startScanForDevice(const std::wstring& url, const DeviceOpener& openDevice);
