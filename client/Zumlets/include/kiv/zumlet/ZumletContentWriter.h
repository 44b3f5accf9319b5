#pragma once
// Writes a page as the content XML that the media server and the web service
// read: root "zumletContent" with "zumletId" and "type", indented by one.

#include "kiv/zumlet/ZumletContent.h"

#include <string>

namespace kiv::zumlet {

class ZumletContentWriter {
public:
    /// The page's XML in UTF-8; empty for an unknown kind or a page the
    /// runtime's factory did not make.
    std::string write(const std::string& zumletId, ZumletContent* content) const;
};

} // namespace kiv::zumlet
