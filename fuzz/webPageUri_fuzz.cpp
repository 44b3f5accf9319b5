// The web page input's medium URL forms, its renderer parameters and the
// generated embed page on arbitrary bytes: the picture stays within its
// bounds and no inserted address adds markup.
#include "kiv/webpagesource/EmbedPage.h"
#include "kiv/webpagesource/RenderParameters.h"
#include "kiv/webpagesource/WebPageUri.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using kiv::webpagesource::EmbedPage;
using kiv::webpagesource::RenderParameters;
using kiv::webpagesource::WebPageUri;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    const WebPageUri uri = WebPageUri::parse(url);
    WebPageUri::isAllowedAddress(uri.address);

    RenderParameters parameters;
    parameters.read(uri.parameters.isEmpty() ? QString::fromStdString(url) : uri.parameters);
    if (parameters.width < RenderParameters::kMinSize || parameters.width > RenderParameters::kMaxWidth ||
        parameters.height < RenderParameters::kMinSize || parameters.height > RenderParameters::kMaxHeight ||
        parameters.x < 0 || parameters.x > RenderParameters::kMaxWidth || parameters.y < 0 ||
        parameters.y > RenderParameters::kMaxHeight)
        std::abort();

    // The page's own five tags, whatever the address holds.
    const QString page = EmbedPage::forAddress(uri.address.isEmpty() ? QString::fromStdString(url) : uri.address);
    if (page.count(QLatin1Char('<')) != 5)
        std::abort();
    const QString element = EmbedPage::forElement(
        {{QStringLiteral("src"), QString::fromStdString(url)}, {QString::fromStdString(url), QStringLiteral("1")}});
    if (element.count(QLatin1Char('<')) != 5)
        std::abort();
    return 0;
}
