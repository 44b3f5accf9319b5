/*
 * Gives a media item its object id, the media id behind "i/", and reads its rating from text.
 */
#include "kiv/dms/UpnpBrowseItem.h"

#include <cstdlib>

UpnpBrowseItem::UpnpBrowseItem(const std::string& mediaId, const std::string& title)
    : UpnpBrowseObject("i/" + mediaId, title), m_mediaId(mediaId)
{
}

void UpnpBrowseItem::setRating(const std::string& text)
{
    // atoi stops at the first character that is no digit: "4.5" gives 4, "abc" gives 0.
    m_rating = (text.empty() || text == "0") ? 0 : std::atoi(text.c_str());
}
