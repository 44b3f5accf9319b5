#pragma once
// A redirect page: the URL given at creation.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletText.h"

namespace kiv::zumlet {

class ZumletContentRedirectImpl : public ZumletContentRedirect {
public:
    explicit ZumletContentRedirectImpl(const char* target) : url(zumletText(target)) {}
    int type() override { return kContentRedirect; }

    std::string url;
};

} // namespace kiv::zumlet
