// The exports of the stream proxy module.

#define KIV_QT_MODULE
#include "kiv/foundation/ModuleExports.h"

#include "kiv/streamerproxy/KivStreamerProxyModule.h"
#include "kiv/module/KivModuleMain.h"

int KivMain(const char* arguments) { return kivModuleMain(&newKivStreamerProxyModule, arguments); }

void Close() { kivModuleClose(); }
