/*
 * Makes the pages, binaries and URLs that a widget's code works with, and hands each out as a
 * pointer to its interface. Every call returns a new heap object and the factory keeps no pointer
 * to it, so it neither reuses nor frees what it made. ZumletContentWriter writes only pages of the
 * classes created here.
 */
#include "kiv/zumlet/ZumletContentFactoryImpl.h"

#include "kiv/zumlet/ZumletBinaryImpl.h"
#include "kiv/zumlet/ZumletBinaryUrlImpl.h"
#include "kiv/zumlet/ZumletContentFormImpl.h"
#include "kiv/zumlet/ZumletContentListImpl.h"
#include "kiv/zumlet/ZumletContentMessageImpl.h"
#include "kiv/zumlet/ZumletContentRedirectImpl.h"
#include "kiv/zumlet/ZumletContentStreamImpl.h"
#include "kiv/zumlet/ZumletUrlImpl.h"

namespace kiv::zumlet {

ZumletContentList* ZumletContentFactoryImpl::createList() { return new ZumletContentListImpl; }

ZumletContentMessage* ZumletContentFactoryImpl::createMessage(int severity, int display, const char* title,
                                                              const char* text)
{
    return new ZumletContentMessageImpl(severity, display, title, text);
}

ZumletContentStream* ZumletContentFactoryImpl::createStream() { return new ZumletContentStreamImpl; }

ZumletContentForm* ZumletContentFactoryImpl::createForm() { return new ZumletContentFormImpl; }

ZumletContentRedirect* ZumletContentFactoryImpl::createRedirect(const char* url)
{
    return new ZumletContentRedirectImpl(url);
}

ZumletBinary* ZumletContentFactoryImpl::createBinary(const char* mimeType, int length, const void* data)
{
    return new ZumletBinaryImpl(mimeType, length, data);
}

ZumletUrl* ZumletContentFactoryImpl::createUrl() { return new ZumletUrlImpl; }

// Binary URLs alone are given m_zumletId, because their text names the widget ahead of the path.
ZumletBinaryUrl* ZumletContentFactoryImpl::createBinaryUrl() { return new ZumletBinaryUrlImpl(m_zumletId); }

} // namespace kiv::zumlet
