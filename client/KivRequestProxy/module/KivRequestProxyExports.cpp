// The module's two exports, Initialize and Close.
#include "kiv/requestproxy/KivRequestProxyModule.h"

KIV_PLAIN_MODULE_CLASS(KivRequestProxyModule)
