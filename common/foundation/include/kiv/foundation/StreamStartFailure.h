#pragma once
// A stream whose medium cannot be opened (a broken or unreadable file, a
// source that does not answer) fails its start with this code from the
// engine up to the stream proxy, each answer carrying the reason as its
// text, so that the player is told why rather than sent a stream that
// never comes. It is a Win32 ERROR_INVALID_DATA (13) in HRESULT form.

#include "kiv/platform/OleAuto.h"

namespace kiv::foundation {

constexpr HRESULT kMediumUnreadable = static_cast<HRESULT>(0x8007000Du);

} // namespace kiv::foundation
