#pragma once
// The base of the browse tree's items: a medium of the library (or a widget
// item), its rating and date. Its object id is "i/" followed by the media id.

#include "kiv/dms/UpnpBrowseObject.h"

class UpnpBrowseItem : public UpnpBrowseObject {
public:
    UpnpBrowseItem(const std::string& mediaId, const std::string& title);

    /// "audio", "video" or "photo".
    virtual std::string getMediaType() const = 0;

    const std::string& getMediaId() const { return m_mediaId; }
    const std::string& getDate() const { return date; }
    int getRating() const { return m_rating; }
    /// Empty or "0": unrated; else the text's decimal value.
    void setRating(const std::string& text);

    std::string date;

private:
    const std::string m_mediaId;
    int m_rating{0};
};
