/*
 * Declares the factory through which one widget makes its pages, binaries and URLs. ZumletDriver
 * keeps it as a member, so it lives as long as the driver.
 */
#pragma once
// The one factory of a loaded widget, bound to its id.

#include "kiv/zumlet/ZumletContent.h"

#include <string>

namespace kiv::zumlet {

class ZumletContentFactoryImpl : public ZumletContentFactory {
public:
    explicit ZumletContentFactoryImpl(std::string zumletId) : m_zumletId(std::move(zumletId)) {}
    ZumletContentList* createList() override;
    ZumletContentMessage* createMessage(int severity, int display, const char* title, const char* text) override;
    ZumletContentStream* createStream() override;
    ZumletContentForm* createForm() override;
    ZumletContentRedirect* createRedirect(const char* url) override;
    ZumletBinary* createBinary(const char* mimeType, int length, const void* data) override;
    ZumletUrl* createUrl() override;
    ZumletBinaryUrl* createBinaryUrl() override;

    const std::string& zumletId() const { return m_zumletId; }

private:
    std::string m_zumletId;
};

} // namespace kiv::zumlet
