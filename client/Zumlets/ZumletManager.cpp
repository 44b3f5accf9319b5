/*
 * Answers three bus services over a map of widgets: the list of them, one page as XML, and one
 * binary. A page or binary request is matched to its driver by id, the URL text becomes a
 * ZumletUrlImpl, and the driver calls the widget with it. The manager owns what comes back,
 * converts it into the out VARIANT and frees it before the handler returns. Nothing here changes
 * the map between construction and destruction, so the lookups take no lock.
 */
#include "kiv/zumlet/ZumletManager.h"

#include "kiv/zumlet/ZumletBinaryImpl.h"
#include "kiv/zumlet/ZumletUrlImpl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

namespace kiv::zumlet {

ZumletManager::ZumletManager() : ZumletManager(loadZumlets()) {}

ZumletManager::ZumletManager(ZumletMap widgets)
    : m_widgets(std::move(widgets)), m_writer(std::make_unique<ZumletContentWriter>())
{
}

ZumletManager::~ZumletManager()
{
    // The services registered below hold a raw pointer to this object, so the bus is left first. A
    // request served after the next two steps would search an emptied map and write through a null
    // writer.
    Disconnect();
    m_widgets.clear();
    m_writer.reset();
}

void ZumletManager::DeclareServices()
{
    AddService(L"getZumlets", L"In: NULL. Out: [ [id, name, settingsUrl, XML], ...]",
               new VekSatelliteDelegateMember<ZumletManager>(this, &ZumletManager::getZumlets));
    AddService(L"getZumletContent", L"In: [login, zumletId, url]. Out: xml",
               new VekSatelliteDelegateMember<ZumletManager>(this, &ZumletManager::getZumletContent));
    AddService(L"getZumletBinary",
               L"In: [login, zumletId, url]. Out: [(string)mimeType, (array of bytes)data]",
               new VekSatelliteDelegateMember<ZumletManager>(this, &ZumletManager::getZumletBinary));
}

int ZumletManager::getZumlets(const wchar_t*, const VARIANT&, VARIANT* out)
{
    logDebug(L"ZumletManager::getZumlets");
    // One slot per widget, so index runs from 0 to size - 1; with no widgets the array is empty
    // and the call still returns 0.
    VUtil::CreateVariantArray(*out, static_cast<LONG>(m_widgets.size()));
    LONG index = 0;
    // The map's order is the byte order of the UTF-8 ids.
    for (const auto& entry : m_widgets) {
        const ZumletDriver& driver = *entry.second;
        VARIANT element;
        // A local VARIANT starts with undefined content, so it is made empty before the helpers
        // fill it.
        VariantInit(&element);
        // Four strings, not four VARIANTs: the media server takes nothing else.
        VUtil::CreateArray(element, VT_BSTR, 4);
        VUtil::PutElement_wstring(element, 0, driver.id());
        VUtil::PutElement_wstring(element, 1, driver.name());
        VUtil::PutElement_wstring(element, 2, driver.settingsUrl());
        VUtil::PutElement_wstring(element, 3, driver.descriptor());
        VUtil::PutElement_VARIANT(*out, index++, element);
        VariantClear(&element);
    }
    return 0;
}

// Splits the three-element input and looks the widget up. The shared pointer it returns keeps the
// driver, and with it a plug-in's module, alive until the calling handler ends.
std::shared_ptr<ZumletDriver> ZumletManager::requestedWidget(const VARIANT& in, const wchar_t* service,
                                                             std::wstring& login, std::wstring& id,
                                                             std::wstring& url) const
{
    login = VUtil::GetElementWString(in, 0);
    id = VUtil::GetElementWString(in, 1);
    url = VUtil::GetElementWString(in, 2);
    // The login is only logged: the bus is no proof of who asks.
    logDebug(L"ZumletManager::%ls %ls %ls", service, login.c_str(), id.c_str());
    const auto found = m_widgets.find(platform::wideToUtf8(id));
    if (found == m_widgets.end()) {
        logDebug(L"ZumletManager::%ls %ls %ls: Unknown zumletId", service, login.c_str(), id.c_str());
        return nullptr;
    }
    return found->second;
}

int ZumletManager::getZumletContent(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::wstring login, id, text;
    const auto driver = requestedWidget(in, L"getZumletContent", login, id, text);
    if (!driver) return VEK_R_NOTFOUND;
    ZumletUrlImpl url(text);
    // Declared after driver, so the page is destroyed first, while the driver still holds the
    // widget's code.
    std::unique_ptr<ZumletContent> page(driver->getContent(&url));
    if (!page) {
        logDebug(L"ZumletManager::getZumletContent %ls %ls returned 404", login.c_str(), id.c_str());
        return VEK_R_NOTFOUND;
    }
    // A page kind the writer does not know gives an empty text, which still goes out as one empty
    // string with result 0; only a null page gives VEK_R_NOTFOUND.
    const std::wstring xml = platform::utf8ToWide(m_writer->write(driver->idUtf8(), page.get()));
    if (page->type() == kContentStream) logDebug(L"stream %ls", xml.c_str());
    VUtil::CreateArray(*out, VT_BSTR, 1);
    VUtil::PutElement_wstring(*out, 0, xml);
    logDebug(L"ZumletManager::getZumletContent %ls %ls returned 0", login.c_str(), id.c_str());
    return 0;
}

int ZumletManager::getZumletBinary(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    std::wstring login, id, text;
    const auto driver = requestedWidget(in, L"getZumletBinary", login, id, text);
    if (!driver) return VEK_R_NOTFOUND;
    ZumletUrlImpl url(text);
    std::unique_ptr<ZumletBinary> binary(driver->getBinary(&url));
    // The cast of a null pointer is null too, so one test covers both no binary and one of another
    // class; ownership stays with binary.
    auto* bytes = dynamic_cast<ZumletBinaryImpl*>(binary.get());
    if (!bytes) {
        logDebug(L"ZumletManager::getZumletBinary %ls %ls returned 404", login.c_str(), id.c_str());
        return VEK_R_NOTFOUND;
    }
    // A string and a byte array do not fit one plain element type, so this answer holds VARIANTs
    // where the page answer holds strings.
    VUtil::CreateVariantArray(*out, 2);
    VUtil::PutElement_wstring(*out, 0, platform::utf8ToWide(bytes->mimeType));
    VARIANT data;
    VariantInit(&data);
    PutBinaryIntoVariant(data, reinterpret_cast<const char*>(bytes->bytes.data()), bytes->length());
    VUtil::PutElement_VARIANT(*out, 1, data);
    VariantClear(&data);
    return 0;
}

} // namespace kiv::zumlet
