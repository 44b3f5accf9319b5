/*
 * Collects a page's streams in call order, each entry with its own media type, title, duration and
 * URL.
 */
#pragma once
// A stream page: the streams of one medium.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletText.h"

#include <vector>

namespace kiv::zumlet {

struct ZumletStreamEntry {
    int mediaType{0};
    std::string title;
    int duration{0};
    std::string url;
};

class ZumletContentStreamImpl : public ZumletContentStream {
public:
    int type() override { return kContentStream; }
    void addStream(int mediaType, const char* title, int duration, const char* url) override
    {
        // Filled by position, so the values must follow the field order of ZumletStreamEntry.
        streams.push_back({mediaType, zumletText(title), duration, zumletText(url)});
    }

    std::vector<ZumletStreamEntry> streams;
};

} // namespace kiv::zumlet
