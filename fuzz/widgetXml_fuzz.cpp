// The media server's readers of widget XML: the same bytes as a widget's
// description and as one of its content pages.
#include "kiv/dms/UpnpBrowseZumletContent.h"
#include "kiv/dms/Zumlet.h"
#include "kiv/foundation/Utf8.h"

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes = bytes.substr(0, bytes.find('\0'));
    const std::wstring text = utf8ToWide(bytes);

    Zumlet widget(text);
    for (const auto& category : widget.getCategories())
        if (!category.second || category.first.empty()) std::abort();

    auto page = boost::make_shared<UpnpBrowseZumletContent>("c/0", "Page");
    page->setZumletId(L"w");
    page->readPage(text);
    return 0;
}
