// The module's two exports, Initialize and Close.
#include "kiv/tvxml/KivTVXMLModule.h"

KIV_PLAIN_MODULE_CLASS(kiv::tvxml::KivTVXMLModule)
