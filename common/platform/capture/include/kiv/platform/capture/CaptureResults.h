#pragma once
// The result codes of the capture layer, with the values the callers compare.

#include "kiv/platform/OleAuto.h"

namespace kiv {
namespace capture {

constexpr HRESULT kNoMoreItems = 0x00040103;                              ///< enumeration past its end
constexpr HRESULT kAlreadyConnected = static_cast<HRESULT>(0x80040204u);  ///< a pin is connected already
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80040209u);      ///< the pin has no connection
constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x80040217u);     ///< no common media type
constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224u);        ///< needs a stopped graph
constexpr HRESULT kTypeNotAccepted = static_cast<HRESULT>(0x8004022Au);   ///< a pin refuses the type
constexpr HRESULT kInvalidMediaType = static_cast<HRESULT>(0x80040248u);  ///< a grabber refuses the type
constexpr HRESULT kBadAlign = static_cast<HRESULT>(0x8004020Eu);          ///< allocator alignment differs
constexpr HRESULT kEnumOutOfSync = static_cast<HRESULT>(0x80040203u);     ///< the graph changed under an enumeration
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u); ///< a class the layer cannot create
constexpr HRESULT kDeviceInUse = static_cast<HRESULT>(0x800700AAu);       ///< another program holds the device
constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0x8007048Fu);        ///< the device is not there (unplugged)
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4u);          ///< the time-out ran out first

} // namespace capture
} // namespace kiv
