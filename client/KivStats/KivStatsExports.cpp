// The module's two exports, Initialize and Close.
#include "kiv/stats/KivStatsModule.h"

KIV_PLAIN_MODULE_CLASS(KivStatsModule)
