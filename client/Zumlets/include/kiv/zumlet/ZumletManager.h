#pragma once
// The widget runtime's satellite "ZumletManager": the list of widgets, the
// content page of a widget URL as XML, and a widget's binary content. The
// widgets are loaded once, before the bus connection; requests for one
// widget are serialised by its driver, different widgets answer side by side.

#include "kiv/zumlet/ZumletContentWriter.h"
#include "kiv/zumlet/ZumletLoader.h"

#include "kiv/vek/VekSatellite.h"

#include <memory>

namespace kiv::zumlet {

class ZumletManager : public VekSatellite {
public:
    static constexpr const wchar_t* kName = L"ZumletManager";

    /// Loads the widgets of the program's "Zumlets" folder.
    ZumletManager();
    /// Serves the given widgets.
    explicit ZumletManager(ZumletMap widgets);
    /// Leaves the bus before the widgets go, so that no request reaches a
    /// widget being destroyed.
    ~ZumletManager() override;

    /// In: ignored. Out: [[id, name, settingsUrl, XML], ...] by the id's bytes.
    int getZumlets(const wchar_t* source, const VARIANT& in, VARIANT* out);
    /// In: [login, zumletId, url]. Out: [xml]; 404 when there is no page.
    int getZumletContent(const wchar_t* source, const VARIANT& in, VARIANT* out);
    /// In: [login, zumletId, url]. Out: [mimeType, bytes]; 404 when there is none.
    int getZumletBinary(const wchar_t* source, const VARIANT& in, VARIANT* out);

    const ZumletMap& widgets() const { return m_widgets; }

protected:
    void DeclareServices() override;

private:
    /// Reads [login, zumletId, url] (the bus's invalid-parameter error on
    /// another shape) and finds the widget; null when the id is unknown.
    std::shared_ptr<ZumletDriver> requestedWidget(const VARIANT& in, const wchar_t* service, std::wstring& login,
                                                  std::wstring& id, std::wstring& url) const;

    ZumletMap m_widgets;
    std::unique_ptr<ZumletContentWriter> m_writer;
};

} // namespace kiv::zumlet
