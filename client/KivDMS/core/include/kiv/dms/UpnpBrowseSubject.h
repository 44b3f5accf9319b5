#pragma once
// A browse object of a Search answer as the criteria name its properties,
// for the conditions that are checked on the answer rather than by the
// library.

#include "kiv/dms/UpnpSearchSubject.h"

class UpnpBrowseObject;

class UpnpBrowseSubject : public UpnpSearchSubject {
public:
    /// object must outlive this view of it.
    explicit UpnpBrowseSubject(const UpnpBrowseObject& object) : m_object(object) {}

    std::vector<std::wstring> valuesOf(const std::wstring& property) const override;
    std::wstring upnpClass() const override;

private:
    const UpnpBrowseObject& m_object;
};
