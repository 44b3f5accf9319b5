#include "kiv/dms/UpnpBrowseContainer.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/Search.h"
#include "kiv/dms/UpnpContentDirectory.h"

const char* UpnpBrowseContainer::upnpClassOf(int classCode)
{
    switch (classCode) {
    case 1: return "object.container.genre.musicGenre";
    case 2: return "object.container.person.musicArtist";
    case 3: return "object.container.album.musicAlbum";
    case 4: return "object.container.playlistContainer";
    case 5: return "object.container.storageFolder";
    case 6: return "object.container.genre.videoGenre";
    case 7: return "object.container.album.videoAlbum";
    case 8: return "object.container.album.photoAlbum";
    default: return "object.container";
    }
}

UpnpBrowseContainer::UpnpBrowseContainer(const std::string& id, const std::string& title, int classCode)
    : UpnpBrowseObject(id, title), m_classCode(classCode)
{
}

void UpnpBrowseContainer::addChild(const boost::shared_ptr<UpnpBrowseObject>& child)
{
    child->setParent(shared_from_this());
    if (UpnpContentDirectory* owner = getContentDirectory()) child->setContentDirectory(owner);
    setExpiration(0);
}

std::shared_ptr<const BrowseResult> UpnpBrowseContainer::getChildrenForPage(uint32_t, uint32_t)
{
    return std::make_shared<const BrowseResult>(getChildren());
}

BrowseResult UpnpBrowseContainer::searchChildren(SearchQuery query)
{
    BrowseResult result;
    boost::shared_ptr<Search> backend = m_searchBackend;
    if (!backend) return result;
    // The criteria's "true" holds for every item, "false" for none: neither
    // is a condition of the library's language.
    if (query.q == L"false") return result;
    if (query.q == L"true") query.q.clear();
    const SearchQuery& own = getQuery();
    if (query.q.empty()) query.q = own.q;
    else if (!own.q.empty()) query.q = L"(" + own.q + L") (" + query.q + L")";
    if (query.sortBy.empty()) {
        query.sortBy = own.sortBy;
        query.alphabetical = own.alphabetical;
    }
    const int childClass =
        query.childClassOverride == SearchQuery::kNoClassOverride ? m_childClass : query.childClassOverride;
    backend->search(result, getId(), childClass, query);
    // The results are the answer's, not this container's: they name it as
    // their parent but are neither stored in it nor registered for good, or
    // every Search would grow the tree it searched.
    UpnpContentDirectory* owner = getContentDirectory();
    for (const auto& child : result.children) {
        child->setParent(shared_from_this());
        if (owner) child->setAnswerOf(owner);
    }
    return result;
}

int UpnpBrowseContainer::classCodeFor(const DeviceInfo& device) const
{
    const int own = getClassCode();
    if (!device.quirks.musicAndVideoAsStorage) return own;
    // That player shows the music and video trees only as storage folders.
    // Decided per answer: the object is shared by every player.
    for (auto object = shared_from_this(); object; object = object->getParent()) {
        if (object->getId() == "2" || object->getId() == "3") return 5;
        if (object->getId() == "1") break;
    }
    return own;
}

std::string& UpnpBrowseContainer::toDidlString(std::string& out, const std::string& parentId,
                                              boost::shared_ptr<DeviceInfo> device)
{
    out += "<container";
    DidlWriter::appendIdAttributes(out, getId(), parentId);
    out += getSearchBackend() ? " searchable=\"1\"" : " searchable=\"0\"";
    const int children = getChildCount();
    if (children >= 0) {
        out += " childCount=\"";
        out += std::to_string(children);
        out += '"';
    }
    out += "><dc:title>";
    IXmlUtils::appendEscaped(out, getTitle());
    out += "</dc:title><upnp:class>";
    const int classCode = device ? classCodeFor(*device) : getClassCode();
    out += upnpClassOf(classCode);
    out += "</upnp:class></container>";
    return out;
}
