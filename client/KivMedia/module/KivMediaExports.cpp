// The exports of the media library module.

#define KIV_QT_MODULE
#include "kiv/foundation/ModuleExports.h"

#include "kiv/service/KivMediaModule.h"
#include "kiv/module/KivModuleMain.h"

namespace {
KivModuleBaseQT* createModule() { return createKivMediaModule(); }
} // namespace

int KivMain(const char* arguments) { return kivModuleMain(&createModule, arguments); }

void Close() { kivModuleClose(); }
