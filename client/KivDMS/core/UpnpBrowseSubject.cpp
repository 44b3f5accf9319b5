/*
 * Answers for one browse object which values it has for a UPnP property and which UPnP class it
 * belongs to, finding its kind by dynamic_cast. Values come as a list because a photo can be in
 * several albums. An empty list means either that the property is not known here or that the
 * object has no value for it.
 */
#include "kiv/dms/UpnpBrowseSubject.h"

#include "kiv/dms/UpnpBrowseContainer.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/foundation/Utf8.h"

std::vector<std::wstring> UpnpBrowseSubject::valuesOf(const std::wstring& property) const
{
    std::vector<std::wstring> values;
    // Drops empty text, so a song without an album gives no value instead of one blank one.
    auto add = [&values](const std::string& text) {
        if (!text.empty()) values.push_back(utf8ToWide(text));
    };
    // Null for an object of another kind, so each use below tests it first. An audio item sets
    // both pointers.
    const auto* streamable = dynamic_cast<const UpnpBrowseStreamableItem*>(&m_object);
    const auto* audio = dynamic_cast<const UpnpBrowseAudio*>(&m_object);
    if (property == L"dc:title") {
        add(m_object.getTitle());
    } else if (property == L"upnp:artist" || property == L"dc:creator") {
        // What the listing writes as the artist is the work's creator too.
        if (streamable) add(streamable->artist);
    } else if (property == L"upnp:album") {
        if (audio) add(audio->album);
        // A photo's tags are the albums its listing names.
        if (const auto* image = dynamic_cast<const UpnpBrowseImage*>(&m_object))
            for (const std::string& album : image->albums) add(album);
    } else if (property == L"upnp:genre") {
        if (audio) add(audio->genre);
    }
    return values;
}

std::wstring UpnpBrowseSubject::upnpClass() const
{
    if (const auto* container = dynamic_cast<const UpnpBrowseContainer*>(&m_object))
        return utf8ToWide(UpnpBrowseContainer::upnpClassOf(container->getClassCode()));
    // Audio must be tested before the streamable base it derives from; the other way round a song
    // would be reported as a video.
    if (dynamic_cast<const UpnpBrowseAudio*>(&m_object)) return L"object.item.audioItem.musicTrack";
    if (dynamic_cast<const UpnpBrowseStreamableItem*>(&m_object)) return L"object.item.videoItem";
    if (dynamic_cast<const UpnpBrowseImage*>(&m_object)) return L"object.item.imageItem.photo";
    return L"object.item";
}
