#pragma once
// The keyboard's lock lights, where the design reads GetKeyState(VK_CAPITAL).
//
// How this differs from Windows:
// - On X11 the state is the XKB indicator mask of the core keyboard (bit 0 is
//   Caps Lock), read from the display of the running Qt application.
// - Elsewhere (Wayland, the offscreen platform, no application) the state is
//   unknown, and the callers show no warning.

namespace kiv::platform {

enum class LockState { Off, On, Unknown };

/// Whether Caps Lock is on now; nothing is cached.
LockState capsLockState();

} // namespace kiv::platform
