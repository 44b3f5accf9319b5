// The exports of the media server module.
#define KIV_QT_MODULE
#include "kiv/dms/KivDMS.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/module/KivModuleMain.h"

namespace {
KivModuleBaseQT* createModule() { return new KivDMS; }
} // namespace

int KivMain(const char* arguments) { return kivModuleMain(&createModule, arguments); }
void Close() { kivModuleClose(); }
