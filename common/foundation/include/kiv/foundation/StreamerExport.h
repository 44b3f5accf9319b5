#pragma once
// The streamer library is built with hidden symbols; what its hosts and
// plug-ins reach across the library boundary carries this mark.

#define KIV_STREAMER_API __attribute__((visibility("default")))
