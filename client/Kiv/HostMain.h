#pragma once

/// The host's entry: all modules of its folder, or the one module named first
/// on the command line; "--gui" shows a small window with a "Quit" button.
int hostMain(int argc, char** argv);

/// The process's terminate handler: a dump through the crash handler, then the end.
[[noreturn]] void hostTerminateHandler();
