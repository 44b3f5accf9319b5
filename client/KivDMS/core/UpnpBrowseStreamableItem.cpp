/*
 * Holds what audio and video items share when they are listed: the named facts about their stream,
 * the choice of their picture and the opening of their DIDL-Lite element. The toDidlString()
 * overloads here only throw; the video writer calls writeHead() first and then appends its own
 * elements to the same string. UpnpBrowseVideo::streamFacts() builds on the base's list and adds
 * the picture size.
 */
#include "kiv/dms/UpnpBrowseStreamableItem.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/Utf8.h"

#include <stdexcept>

std::string& UpnpBrowseStreamableItem::toDidlString(std::string&, const std::string&, boost::shared_ptr<DeviceInfo>)
{
    throw std::runtime_error("Invalid call to toDidlString()");
}

// Throws logic_error where the overload above throws runtime_error; neither derives from the
// other, so a handler for one does not catch the other.
std::string& UpnpBrowseStreamableItem::toDidlString(std::string&, const std::string&, boost::shared_ptr<DeviceInfo>,
                                                    const StreamInfo&)
{
    throw std::logic_error("DIDL-Lite item writer not available");
}

StreamFacts UpnpBrowseStreamableItem::streamFacts() const
{
    // Without both a media type and a path there are no facts at all; the video's override takes
    // the empty list as a sign to add no size either.
    if (m_listingFacts.mediaType.empty() || filePath.empty()) return {};
    const ListingFacts& f = m_listingFacts;
    // An empty value reads as an absent one: only what is known is sent.
    StreamFacts facts;
    // Room for the nine values named below plus the width and height a video adds.
    facts.reserve(11);
    const std::pair<const wchar_t*, const std::string*> named[] = {
        {L"mediaType", &f.mediaType},     {L"vcodec", &f.videoCodec},  {L"acodec", &f.audioCodec},
        {L"container", &f.container},     {L"isDRMProtected", &f.drmProtected},
        {L"streamFormat", &f.streamFormat}, {L"path", &filePath},      {L"bitrate", &bitrate},
        {L"duration", &m_duration}};
    for (const auto& [name, value] : named)
        if (!value->empty()) facts.emplace_back(name, utf8ToWide(*value));
    return facts;
}

StreamFacts UpnpBrowseVideo::streamFacts() const
{
    StreamFacts facts = UpnpBrowseStreamableItem::streamFacts();
    if (facts.empty()) return facts;
    // Each side is tested alone: a size of 1920 by 0 gives a width and no height.
    if (size.width > 0) facts.emplace_back(L"width", std::to_wstring(size.width));
    if (size.height > 0) facts.emplace_back(L"height", std::to_wstring(size.height));
    return facts;
}

std::string UpnpBrowseStreamableItem::getImageSource() const
{
    // A thumbnail URL wins over the image id. Zumlet items set the id to their own url, so one
    // without a thumbnail falls back on that.
    return m_thumbnailUrl.empty() ? wideToUtf8(m_imageId) : m_thumbnailUrl;
}

// Leaves the item element open on both paths; the caller appends the rest and must write the
// closing tag.
void UpnpBrowseStreamableItem::writeHead(std::string& out, const std::string& parentId, const char* upnpClass) const
{
    if (!hasArt()) {
        DidlWriter::appendItemStart(out, *this, parentId, upnpClass);
        return;
    }
    // An image is issued only for an item with art, since the early return above skips this.
    const boost::shared_ptr<UpnpWebImage> images = DidlWriter::imageFolder(*this);
    DidlWriter::appendItemHead(out, *this, parentId, upnpClass, *images, images->issueImage(getImageSource()));
}
