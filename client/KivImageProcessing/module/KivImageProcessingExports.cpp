// The exports of the image service module.

#define KIV_QT_MODULE
#include "kiv/foundation/ModuleExports.h"

#include "kiv/imagemodule/KivImageProcessingModule.h"
#include "kiv/module/KivModuleMain.h"

namespace {
KivModuleBaseQT* createModule() { return newKivImageProcessingModule(); }
} // namespace

int KivMain(const char* arguments) { return kivModuleMain(&createModule, arguments); }

void Close() { kivModuleClose(); }
