#pragma once
// The library is built with hidden symbols by default: what the two modules
// call is marked here.
#define KIV_FILEHANDOFF_EXPORT __attribute__((visibility("default")))
