#pragma once
// The environment a process sets before its Qt application when it renders
// web pages. Without a display the page engine draws in software on the
// offscreen platform; run by root, its renderer processes cannot keep their
// sandbox, which the engine then has to be told. Values the caller's
// environment already sets are kept.

namespace kiv::platform {

/// Prepares the environment; call before the QApplication is made.
void prepareHeadlessWebRendering();

} // namespace kiv::platform
