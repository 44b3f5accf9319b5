// The exports of the streaming service module.

#define KIV_QT_MODULE
#include "kiv/foundation/ModuleExports.h"

#include "kiv/kivstreamer/KivStreamer.h"
#include "kiv/module/KivModuleMain.h"

namespace {
KivModuleBaseQT* createModule() { return newKivStreamer(); }
} // namespace

int KivMain(const char* arguments) { return kivModuleMain(&createModule, arguments); }

void Close() { kivModuleClose(); }
