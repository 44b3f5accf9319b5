#pragma once
// The byte stream of the VARIANT serialisation is the bus codec's own, so a
// file and a bus connection go through one codec.

#include "kiv/vek/IVariantStream.h"
