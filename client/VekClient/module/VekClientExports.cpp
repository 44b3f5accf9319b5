// VekClient.so: the service link module; only Initialize and Close are visible.
#define KIV_PLAIN_MODULE
#include "kiv/vekclient/VekClient.h"

KIV_PLAIN_MODULE_CLASS(kiv::vekclient::VekClient)
