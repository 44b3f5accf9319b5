// KivPVR.so: the recorder module; only Initialize and Close are visible.
#define KIV_PLAIN_MODULE
#include "kiv/pvr/KivPVR.h"

KIV_PLAIN_MODULE_CLASS(KivPVR)
