#pragma once
// A binary link of one widget: "zumletBinary://" + id + "/" + the URL's text.

#include "kiv/zumlet/ZumletUrlImpl.h"

namespace kiv::zumlet {

constexpr const char* kZumletBinaryScheme = "zumletBinary://";

class ZumletBinaryUrlImpl : public BasicZumletUrl<ZumletBinaryUrl> {
public:
    explicit ZumletBinaryUrlImpl(std::string zumletId) : m_zumletId(std::move(zumletId)) {}
    void rebuild() override;

private:
    std::string m_zumletId;
};

} // namespace kiv::zumlet
