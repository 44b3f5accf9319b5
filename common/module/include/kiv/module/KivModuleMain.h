#pragma once
// The run of a Qt module inside the module host: what the exports KivMain and
// Close of every Qt module do, with the module's factory passed in.
//
// kivModuleMain runs on the host's module thread: it creates the module
// object, initialises it, runs a QEventLoop until kivModuleClose, then shuts
// the object down and deletes it. The loop needs the host's QCoreApplication;
// nothing here creates one. kivModuleClose may come from any thread at any
// time: before the loop exists, while it runs, during initialisation, twice.
// A close that comes before the loop runs is kept, and the run then ends as
// soon as initialisation is done instead of entering the loop.

class KivModuleBaseQT;

/// The module's factory: a new module object, or null.
using KivModuleFactory = KivModuleBaseQT* (*)();

/// Runs the module; 0 after a normal run, 1 when the factory gives none or
/// initialize fails (the object is then shut down and deleted too, so that
/// nothing the failed start left running outlives the return). The argument string is
/// UTF-8 (null is empty) and never logged: the initialise line shows "..."
/// for a non-empty one, else nothing.
int kivModuleMain(KivModuleFactory factory, const char* arguments);

/// Asks the running (or next) kivModuleMain to end.
void kivModuleClose();
