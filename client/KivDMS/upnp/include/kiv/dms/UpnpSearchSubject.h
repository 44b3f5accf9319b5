#pragma once
// What a SearchCriteria condition that the library's language cannot say
// (a negated substring, a property's presence) is checked against: one
// object of the library's answer, by the criteria's own property names.

#include <string>
#include <vector>

class UpnpSearchSubject {
public:
    virtual ~UpnpSearchSubject() = default;
    /// The object's values of a criteria property ("dc:title",
    /// "upnp:artist", ...); none when it has no such value.
    virtual std::vector<std::wstring> valuesOf(const std::wstring& property) const = 0;
    /// The object's upnp:class ("object.item.audioItem.musicTrack", ...).
    virtual std::wstring upnpClass() const = 0;
};
