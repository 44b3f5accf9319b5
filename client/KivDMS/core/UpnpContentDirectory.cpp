/*
 * Answers the UPnP ContentDirectory actions over a tree of browse objects kept by id. A Browse or
 * Search request has its arguments read from the action's XML, its object looked up in the object
 * map or else among the kept answers, and its elements written as DIDL-Lite text, with failures
 * turned into UPnP error codes. Listings of children and search results meet in one page writer,
 * which can keep finished pages and give them again. Requests share the object map with a
 * background thread that drops expired entries, so access goes through a read-write lock. The
 * destructor stops that thread before the members it uses disappear.
 */
#include "kiv/dms/UpnpContentDirectory.h"

#include "kiv/dms/BrowseResult.h"
#include "kiv/dms/DeviceInfoManager.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/KivDMSSatellite.h"
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpBrowseContainer.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseObject.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/dms/UpnpBrowseSubject.h"
#include "kiv/dms/UpnpSearchGrammarRules.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/upnp/UpnpStack.h"
#include "kiv/vek/VekException.h"

#include <boost/bind/bind.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

using namespace boost::placeholders;

namespace {

// Opens the element that browse and search close themselves with "</DIDL-Lite>" once the page is
// written. The dc and upnp prefixes are declared here, so the elements put inside can use them
// without declaring them again.
const char* const kDidlStart =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
/// Room for what follows a page in the answer ("</DIDL-Lite>").
constexpr size_t kDidlReserve = 16;

// The parts are joined without XML escaping, so callers must pass plain names. The type has to be
// the name of a variable in the state table that scpd builds, because the description links an
// argument to its variable by name.
std::string argument(const char* name, const char* type, const char* direction = "in")
{
    return std::string("<argument><name>") + name + "</name><direction>" + direction +
           "</direction><relatedStateVariable>" + type + "</relatedStateVariable></argument>";
}

// The allowed text goes in as ready markup after the data type, so it must be a complete
// allowedValueList element or empty.
std::string variable(const char* name, const char* type, bool events = false, const std::string& allowed = "")
{
    return std::string("<stateVariable sendEvents=\"") + (events ? "yes" : "no") + "\"><name>" + name +
           "</name><dataType>" + type + "</dataType>" + allowed + "</stateVariable>";
}

/// The four answers of Browse and Search.
std::string listingOutArguments()
{
    return argument("Result", "A_ARG_TYPE_Result", "out") + argument("NumberReturned", "A_ARG_TYPE_Count", "out") +
           argument("TotalMatches", "A_ARG_TYPE_Count", "out") + argument("UpdateID", "A_ARG_TYPE_UpdateID", "out");
}

// Builds the service description handed to the base class. The action names here and those in
// bindActions must agree: an action described but not bound could not be answered, and one bound
// but not described would stay unknown to players. It is a free function because it runs before
// the members of UpnpContentDirectory exist.
std::string scpd()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
                       "<minor>0</minor></specVersion><actionList>";
    text += "<action><name>Browse</name><argumentList>" + argument("ObjectID", "A_ARG_TYPE_ObjectID") +
            argument("BrowseFlag", "A_ARG_TYPE_BrowseFlag") + argument("Filter", "A_ARG_TYPE_Filter") +
            argument("StartingIndex", "A_ARG_TYPE_Index") + argument("RequestedCount", "A_ARG_TYPE_Count") +
            argument("SortCriteria", "A_ARG_TYPE_SortCriteria") + listingOutArguments() + "</argumentList></action>";
    text += "<action><name>GetSearchCapabilities</name><argumentList>" +
            argument("SearchCaps", "SearchCapabilities", "out") + "</argumentList></action>";
    text += "<action><name>GetSortCapabilities</name><argumentList>" +
            argument("SortCaps", "SortCapabilities", "out") + "</argumentList></action>";
    text += "<action><name>GetSystemUpdateID</name><argumentList>" + argument("Id", "SystemUpdateID", "out") +
            "</argumentList></action>";
    text += "<action><name>Search</name><argumentList>" + argument("ContainerID", "A_ARG_TYPE_ObjectID") +
            argument("SearchCriteria", "A_ARG_TYPE_SearchCriteria") + argument("Filter", "A_ARG_TYPE_Filter") +
            argument("StartingIndex", "A_ARG_TYPE_Index") + argument("RequestedCount", "A_ARG_TYPE_Count") +
            argument("SortCriteria", "A_ARG_TYPE_SortCriteria") + listingOutArguments() + "</argumentList></action>";
    text += "</actionList><serviceStateTable>";
    // These are the two flags that browse tells apart; another value is answered with 402 there.
    text += variable("A_ARG_TYPE_BrowseFlag", "string", false,
                     "<allowedValueList><allowedValue>BrowseMetadata</allowedValue>"
                     "<allowedValue>BrowseDirectChildren</allowedValue></allowedValueList>");
    // The two variables marked as sending events are the same two that getEventedVariables
    // reports, so a change to one list needs the other changed too.
    text += variable("ContainerUpdateIDs", "string", true) + variable("SystemUpdateID", "ui4", true) +
            variable("A_ARG_TYPE_SortCriteria", "string") + variable("SortCapabilities", "string") +
            variable("A_ARG_TYPE_UpdateID", "ui4") + variable("A_ARG_TYPE_Index", "ui4") +
            variable("A_ARG_TYPE_ObjectID", "string") + variable("A_ARG_TYPE_Count", "ui4") +
            variable("A_ARG_TYPE_Result", "string") + variable("SearchCapabilities", "string") +
            variable("A_ARG_TYPE_SearchCriteria", "string") + variable("A_ARG_TYPE_Filter", "string");
    return text + "</serviceStateTable></scpd>";
}

/// A ui4 argument (StartingIndex, RequestedCount): its leading decimal
/// digits (none: 0), larger values staying at the largest one instead of
/// wrapping onto a small index. False for a negative value: "-1" is no
/// index, and reading it as 0 would answer a page the player did not ask for.
bool countArgument(const std::string& text, uint32_t& value)
{
    // Blank or empty text gives npos here, which skips the loop below and leaves the number at 0.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '-') return false;
    uint64_t number = 0;
    for (size_t i = first; first != std::string::npos && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') break;
        // Clamping at each digit keeps the 64-bit product from overflowing however long the text
        // is. "4294967296" ends as 4294967295, while "12abc" stops at the letter and gives 12.
        number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// Lets browse and search tell an argument that is absent from one that is repeated. A null
// document or a missing list counts as 0, and the node list is freed here because the caller gets
// just the number.
unsigned long elementCount(IXML_Document* document, const char* name)
{
    IXML_NodeList* list = document ? ixmlDocument_getElementsByTagName(document, name) : nullptr;
    const unsigned long count = list ? ixmlNodeList_length(list) : 0;
    if (list) ixmlNodeList_free(list);
    return count;
}

// The code 501, used for internal failures, has no case of its own and takes the default text.
const char* errorText(int code)
{
    switch (code) {
    case 402: return "Invalid Args";
    case 701: return "No such object";
    case 708: return "Unsupported or invalid search criteria";
    case 710: return "No such container";
    default: return "Action Failed";
    }
}

/// StartingIndex and RequestedCount of a Browse or Search; a negative one
/// answers the request 402 and gives false.
bool pageArguments(UpnpActionRequest* request, const wchar_t* action, const std::string& startText,
                   const std::string& countText, uint32_t& startingIndex, uint32_t& requestedCount)
{
    // Evaluation stops at a negative start, so requestedCount may be left unwritten when this
    // gives false. Callers must return at once then, as the error has already been set on the
    // request.
    if (countArgument(startText, startingIndex) && countArgument(countText, requestedCount))
        return true;
    logWarn(L"%ls (Err %d): StartingIndex '%s' or RequestedCount '%s' is negative", action, 402, startText.c_str(),
            countText.c_str());
    upnpadapter::setError(request, 402, errorText(402));
    return false;
}

/// Adds the out-arguments in order; on a failure logs and answers 501.
class Answer {
public:
    // The action name is kept as a pointer and must outlive this object, which the string literals
    // passed by the callers do. The service type is copied, so a temporary will do for it.
    Answer(UpnpActionRequest* request, const char* action, const std::string& serviceType)
        : m_request(request), m_action(action), m_serviceType(serviceType)
    {
    }
    ~Answer()
    {
        // Reached with a document when an earlier add succeeded and a later one failed, so send
        // was not called.
        if (m_document) ixmlDocument_free(m_document);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    // The failure text is a format that must take an int and then a narrow string. After a false
    // result the request already carries its error, so callers chain the calls with && and send
    // nothing.
    bool add(const char* name, const std::string& value, const wchar_t* failure)
    {
        // The address of the pointer is passed because the library creates the document on the
        // first call, when it is still null, and adds to the same one afterwards.
        const int rc = UpnpAddToActionResponse(&m_document, m_action, m_serviceType.c_str(), name, value.c_str());
        if (rc == UPNP_E_SUCCESS) return true;
        logError(failure, rc, UpnpGetErrorMessage(rc));
        upnpadapter::setError(m_request, 501, errorText(501));
        return false;
    }
    /// Hands the document to the request.
    void send()
    {
        upnpadapter::setActionResult(m_request, m_document);
        // Clearing the pointer marks the hand-over; otherwise the destructor would free a document
        // the request still uses.
        m_document = nullptr;
    }

private:
    UpnpActionRequest* m_request;
    const char* m_action;
    const std::string m_serviceType;
    // Null before the first successful add and again after send; in between this object owns it.
    IXML_Document* m_document{nullptr};
};

/// The profile of the player that sent the current request: by
/// X-AV-Client-Info, else by its User-Agent.
boost::shared_ptr<DeviceInfo> requestDevice()
{
    // Neither header call below is given a request, so this belongs inside the handling of an
    // action. It does not return null: lacking a profile it throws, and both callers run it inside
    // a try block that answers 501.
    std::string clientId;
    if (!UpnpGetHeader("X-AV-Client-Info", clientId)) UpnpGetUserAgent(clientId);
    const boost::shared_ptr<DeviceInfoManager> profiles = DeviceInfoManager::getInstance(true);
    boost::shared_ptr<DeviceInfo> device;
    if (profiles) device = profiles->getDeviceInfo(clientId);
    if (!device) throw std::runtime_error("No profile defined");
    return device;
}

/// Holds a read or write lock for one scope.
class RwGuard {
public:
    // The mode matters at construction alone, since one unlock call ends either kind of hold.
    // There is no upgrade from read to write, so code that will change the map has to ask for the
    // write lock at the start.
    RwGuard(PReadWriteLock& lock, bool write) : m_lock(lock)
    {
        if (write) m_lock.writeLock();
        else m_lock.readLock();
    }
    ~RwGuard() { m_lock.unlock(); }
    RwGuard(const RwGuard&) = delete;
    RwGuard& operator=(const RwGuard&) = delete;

private:
    PReadWriteLock& m_lock;
};

} // namespace

// Sets up the service without a satellite or an image folder and builds no tree. getStreamUrls
// then gives an empty map, getImageFolder throws, and pages are not kept. The update id starts
// from the clock rather than from 0, so a restarted server normally comes up with an id its
// players have not seen.
UpnpContentDirectory::UpnpContentDirectory(int sweepIntervalMs)
    : UpnpService(kServiceType, kServiceId, "ContentDirectory", scpd()),
      m_systemUpdateId(static_cast<uint64_t>(std::time(nullptr))), m_sweepIntervalMs(sweepIntervalMs)
{
    m_expiryThread.reset(new PThread(this, &UpnpContentDirectory::expireObjects));
    m_searchGrammar = UpnpSearchGrammarRules::instance();
    bindActions();
}

// The satellite, the images and the remote API are stored before buildTree runs, so it must stay
// the last step here.
UpnpContentDirectory::UpnpContentDirectory(const boost::shared_ptr<KivDMSSatellite>& satellite, RemoteApi* remoteApi,
                                           const boost::shared_ptr<UpnpWebImage>& images, int sweepIntervalMs)
    : UpnpService(kServiceType, kServiceId, "ContentDirectory", scpd()),
      m_systemUpdateId(static_cast<uint64_t>(std::time(nullptr))), m_satellite(satellite), m_images(images),
      m_remoteApi(remoteApi), m_sweepIntervalMs(sweepIntervalMs)
{
    m_expiryThread.reset(new PThread(this, &UpnpContentDirectory::expireObjects));
    m_searchGrammar = UpnpSearchGrammarRules::instance();
    bindActions();
    buildTree();
}

// The handlers hold a bare pointer to this object, so no action may be dispatched once it has been
// destroyed.
void UpnpContentDirectory::bindActions()
{
    addAction("Browse", boost::bind(&UpnpContentDirectory::browse, this, _1));
    addAction("Search", boost::bind(&UpnpContentDirectory::search, this, _1));
    addAction("GetSystemUpdateID", boost::bind(&UpnpContentDirectory::getSystemUpdateId, this, _1));
    addAction("GetSearchCapabilities", boost::bind(&UpnpContentDirectory::getSearchCapabilities, this, _1));
    addAction("GetSortCapabilities", boost::bind(&UpnpContentDirectory::getSortCapabilities, this, _1));
}

UpnpContentDirectory::~UpnpContentDirectory()
{
    // The signal must come before the join: it ends the wait in expireObjects, and without it the
    // loop would go on and the join would not return. A sweep already under way is finished first,
    // while the maps it works on still exist.
    m_stopCondition.signal();
    m_expiryThread->join();
    m_expiryThread.reset();
}

bool UpnpContentDirectory::acceptSubscription(const UpnpSubscriptionRequest*) { return true; }

// Reads the current id from the atomic without taking m_updateIdLock. No container is reported as
// changed by itself, so its variable stays empty.
std::map<std::string, std::string> UpnpContentDirectory::getEventedVariables()
{
    return {{"ContainerUpdateIDs", ""}, {"SystemUpdateID", std::to_string(m_systemUpdateId.load())}};
}

// A library change is not traced to a container; it shows as a new system id, and the registered
// objects are left as they are.
void UpnpContentDirectory::libraryChanged() { renewSystemUpdateId(); }

// The id moves strictly upwards. From an old id of 1000 with the clock also at 1000, three calls
// give 1001, 1002 and 1003; if the clock then reads 1002, the next call gives 1004. A clock set
// back is therefore harmless to the order as well.
void UpnpContentDirectory::renewSystemUpdateId()
{
    // One renewal at a time, so that the last value evented is the last id.
    std::lock_guard<std::mutex> hold(m_updateIdLock);
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    const uint64_t old = m_systemUpdateId.load();
    // Two changes in one second still give two ids.
    const uint64_t renewed = now > old ? now : old + 1;
    // Stored before the event goes out, so a player that reacts to the event by asking for the id
    // does not get the previous one.
    m_systemUpdateId.store(renewed);
    m_events.change("SystemUpdateID", std::to_string(renewed));
}

// Enters the object under its id and again under each alias, all sharing one object. A null object
// is ignored, and an id or alias already present is pointed at the new object.
void UpnpContentDirectory::registerObject(const boost::shared_ptr<UpnpBrowseObject>& object)
{
    if (!object) return;
    // The list is built before the write lock is taken, so readers are not held up by it.
    const std::vector<std::string> aliases = object->getAliases();
    RwGuard guard(m_objectsLock, true);
    m_objects[object->getId()] = object;
    for (const auto& alias : aliases) m_objects[alias] = object;
}

// Gives null when neither place knows the id. The returned pointer is a shared one copied under
// the lock, so the object stays alive for the caller even if a sweep removes its entry a moment
// later.
boost::shared_ptr<UpnpBrowseObject> UpnpContentDirectory::findObject(const std::string& id)
{
    {
        // The inner scope releases the map's lock before m_answers is searched, so the two lookups
        // do not nest.
        RwGuard guard(m_objectsLock, false);
        const auto found = m_objects.find(id);
        if (found != m_objects.end()) return found->second;
    }
    return m_answers.find(id);
}

// Counts map entries, not distinct objects: one object with two aliases counts as 3.
size_t UpnpContentDirectory::objectCount()
{
    RwGuard guard(m_objectsLock, false);
    return m_objects.size();
}

// Removes the entries whose object reports an expired parent and returns how many went. Aliases
// are tested entry by entry, so one object with two aliases adds 3 to the count.
int UpnpContentDirectory::sweep()
{
    // Declared before the guard, so the erased objects are released after
    // the lock: a destructor that looks up must not find it held.
    std::vector<boost::shared_ptr<UpnpBrowseObject>> dropped;
    int erased = 0;
    RwGuard guard(m_objectsLock, true);
    for (auto entry = m_objects.begin(); entry != m_objects.end();) {
        // This runs under the write lock, so the check must not look up objects in this directory
        // itself.
        if (entry->second->isParentExpired()) {
            dropped.push_back(entry->second);
            // The iterator to the erased entry is no longer valid, so the loop goes on from the
            // one erase returns; that is why its header has no increment.
            entry = m_objects.erase(entry);
            ++erased;
        } else {
            ++entry;
        }
    }
    if (erased > 0) logDebug(L"Deleted %d expired entries (%d left)", erased, static_cast<int>(m_objects.size()));
    return erased;
}

// Body of the background thread. A wait that runs out gives false and leads to a sweep, while the
// destructor's signal ends the loop. The first sweep comes one full interval after the start, and
// the kept answers are cleaned after sweep has let go of the object lock.
int UpnpContentDirectory::expireObjects(PThreadArg)
{
    while (!m_stopCondition.waitFor(m_sweepIntervalMs)) {
        sweep();
        m_answers.dropExpired();
    }
    return 0;
}

// UPnP gives the root object, id "0", the parent id "-1". An object that has no parent to name
// gets the same value.
std::string UpnpContentDirectory::parentIdOf(const UpnpBrowseObject& object)
{
    const auto parent = object.getParent();
    if (!parent || object.getId() == "0") return "-1";
    return parent->getId();
}

// Turns a missing folder into an exception, so callers can use the result without testing it for
// null.
boost::shared_ptr<UpnpWebImage> UpnpContentDirectory::getImageFolder() const
{
    boost::shared_ptr<UpnpWebImage> images = m_images;
    if (!images) throw std::runtime_error("No image folder");
    return images;
}

// The three lists run in parallel: entry i of each describes the same item. Without a satellite
// the map is empty, which streamsComplete rejects as soon as one id was asked for, so the request
// ends in 501.
std::map<std::wstring, StreamInfo> UpnpContentDirectory::getStreamUrls(const std::vector<std::wstring>& ids,
                                                                       const boost::shared_ptr<DeviceInfo>& device,
                                                                       const std::vector<std::wstring>& mediaTypes,
                                                                       const std::vector<StreamFacts>& facts)
{
    const boost::shared_ptr<KivDMSSatellite> satellite = m_satellite;
    if (!satellite) return {};
    return satellite->getStreamUrl(device, ids, mediaTypes, facts);
}

namespace {

/// The map must hold every distinct id: a medium listed twice on one page
/// has one entry.
bool streamsComplete(const std::map<std::wstring, StreamInfo>& streams, const std::vector<std::wstring>& ids)
{
    // For the ids a, b, a the set holds 2, and a map of two entries passes; comparing with the
    // list's length of 3 would reject a correct answer.
    const size_t distinct = std::set<std::wstring>(ids.begin(), ids.end()).size();
    if (streams.size() == distinct) return true;
    logError(L"Inconsistent URL list (got %lu, expecting %lu)", static_cast<unsigned long>(streams.size()),
             static_cast<unsigned long>(distinct));
    return false;
}

// The search goes on behind the inserted text, so the replacement may itself contain the text
// sought, as the numbered titles in writePage do. The text sought must not be empty: with a
// non-empty replacement the loop would then not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Returns 0 or a UPnP error code and appends one element. A streamable item needs its stream URL
// first, so it goes through the same lookup as a page, with lists of one entry; other objects can
// write themselves directly.
int UpnpContentDirectory::browseMetadata(const boost::shared_ptr<UpnpBrowseObject>& object,
                                         const std::string& parentId, const boost::shared_ptr<DeviceInfo>& device,
                                         std::string& didl)
{
    if (const auto item = boost::dynamic_pointer_cast<UpnpBrowseStreamableItem>(object)) {
        const std::vector<std::wstring> ids{item->getImageId()};
        const std::vector<std::wstring> types{utf8ToWide(item->getMediaType())};
        const auto streams = getStreamUrls(ids, device, types, {item->streamFacts()});
        if (!streamsComplete(streams, ids)) return 501;
        // The check above compares sizes, so the lookup uses at: should the id still be missing,
        // it throws and browse answers 501.
        item->toDidlString(didl, parentId, device, streams.at(ids.front()));
        return 0;
    }
    object->toDidlString(didl, parentId, device);
    return 0;
}

int UpnpContentDirectory::browseDirectChildren(const boost::shared_ptr<UpnpBrowseObject>& object,
                                               const std::string& objectId,
                                               const boost::shared_ptr<DeviceInfo>& device, uint32_t startingIndex,
                                               uint32_t requestedCount, std::string& didl, uint32_t& numberReturned,
                                               uint32_t& totalMatches)
{
    const auto container = boost::dynamic_pointer_cast<UpnpBrowseContainer>(object);
    if (!container) {
        logDebug(L"ObjectID '%s' is not a container", objectId.c_str());
        return 710;
    }
    // writePage takes positions in the full list, so child number startingIndex must sit at that
    // index in the result, and its size must be the total rather than the size of the page. The
    // shared pointer keeps the list alive while the page is written.
    const std::shared_ptr<const BrowseResult> children = container->getChildrenForPage(startingIndex, requestedCount);
    return writePage(*children, objectId, device, startingIndex, requestedCount, true, didl,
                     numberReturned, totalMatches);
}

// Appends the elements of one page to didl and returns 0 or 501. On 501 nothing has been appended
// yet. The total covers the whole list, and the number returned covers the part that falls inside
// the requested range.
int UpnpContentDirectory::writePage(const BrowseResult& list, const std::string& objectId,
                                    const boost::shared_ptr<DeviceInfo>& device, uint32_t startingIndex,
                                    uint32_t requestedCount, bool numbered, std::string& didl,
                                    uint32_t& numberReturned, uint32_t& totalMatches)
{
    const uint32_t total = static_cast<uint32_t>(list.children.size());
    totalMatches = total;
    // In 64 bits: a start near the top of the range and a large count must
    // not wrap round onto a page at the front.
    const uint64_t count = requestedCount == 0 ? total : requestedCount;
    // With 25 children, start 20 and count 10 end at 25 and give 5. Start 5 with count 0, which
    // asks for the rest, also ends at 25 and gives 20.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(startingIndex) + count, total));
    // A start beyond the list is pulled back to the end, so the unsigned subtraction below cannot
    // wrap. With 25 children, start 30 and count 10 become 25 to 25, an empty page.
    const uint32_t start = std::min(startingIndex, end);
    numberReturned = end - start;

    // A page of items of a kept listing is written once and given again
    // (WrittenPages), its stream URLs with it; the listing does not change,
    // so a range kept once still holds only items.
    const boost::shared_ptr<UpnpWebImage> images = list.pages.enabled() ? m_images : nullptr;
    WrittenPages::Key key;
    if (images && numberReturned > 0) {
        // The key holds what the written text depends on besides the list itself, so a different
        // player profile or a new folder URL misses the old page. The clipped bounds are used: on
        // 25 children, a count of 0 and one of 100 from the same start find the same page.
        key = WrittenPages::Key{objectId, start, end, device, images, *images->folderUrl(), numbered};
        if (const auto page = list.pages.find(key)) {
            // The kept text names images that are not written anew here, so their ids are passed
            // to the folder again, together with the issue count from when the page was made.
            images->issueAgain(page->imageIds, page->issuedAt);
            // The closing tag that the caller appends has 12 characters and fits the reserve, so
            // it causes no further allocation.
            didl.reserve(didl.size() + page->didl.size() + kDidlReserve);
            didl += page->didl;
            return 0;
        }
    }

    // The list holds its children for the whole page: they are looked at
    // through plain pointers, each cast once.
    std::vector<UpnpBrowseStreamableItem*> streamable(numberReturned, nullptr);
    std::vector<const UpnpBrowseImage*> photos;
    // These hold the streamable children alone and stay in step with the facts below. The
    // streamable list is different: it has one slot for each position on the page, null where the
    // child is of another kind.
    std::vector<std::wstring> ids, types;
    std::vector<StreamFacts> facts;
    ids.reserve(numberReturned);
    types.reserve(numberReturned);
    facts.reserve(numberReturned);
    bool onlyItems = images != nullptr; // a container's count may change; an item's entry does not
    for (uint32_t i = start; i < end; ++i)
        if (auto* item = dynamic_cast<UpnpBrowseStreamableItem*>(list.children[i].get())) {
            streamable[i - start] = item;
            ids.push_back(item->getImageId());
            types.push_back(utf8ToWide(item->getMediaType()));
            facts.push_back(item->streamFacts());
        } else if (onlyItems) {
            // A child that is neither streamable nor a photo, such as a container, rules out
            // keeping the page. After that the remaining children need no photo cast, because the
            // page's images will not be recorded.
            if (const auto* photo = dynamic_cast<const UpnpBrowseImage*>(list.children[i].get()))
                photos.push_back(photo);
            else
                onlyItems = false;
        }
    const bool keepable = onlyItems && numberReturned > 0;
    // Taken before a child is written, so images issued during the writing count as later than
    // this number.
    const uint64_t issuedAt = keepable ? images->issueCount() : 0;
    // The caller's text already holds the opening tag, so the kept copy has to start from here.
    const size_t pageStart = didl.size();
    std::map<std::wstring, StreamInfo> streams;
    bool streamsKept = true;
    if (!ids.empty()) {
        // One call covers the whole page, and an incomplete answer fails the page as a whole.
        streams = getStreamUrls(ids, device, types, facts);
        if (!streamsComplete(streams, ids)) return 501;
        // A medium the stream proxy gave no URL this time may get one next time.
        for (const auto& stream : streams)
            if (stream.second.url.empty()) streamsKept = false;
    }

    // An empty format doubles as the sign that titles are written without numbers.
    char format[32] = "";
    // Numbers are for players that sort titles themselves, and are left out when the list is
    // alphabetical anyway. The test for a non-empty list also keeps zero away from the logarithm.
    if (numbered && !list.alphabetical && device && device->alphaSorted && total > 0) {
        // The width is the digit count of the total: 99 gives 2, 100 and 250 give 3. For 250 the
        // format becomes "<dc:title>%3d. ", so child 7 is padded with two spaces. Since a space
        // sorts before digits, a plain text sort keeps 7 ahead of 12 and 250.
        const int width = static_cast<int>(std::log10(static_cast<float>(total))) + 1;
        std::snprintf(format, sizeof format, "<dc:title>%%%dd. ", width);
    }
    // Unnumbered elements are written straight into the answer.
    didl.reserve(didl.size() + size_t(numberReturned) * 1024);
    // A numbered element is built apart from the answer, so the title replacement touches that
    // element alone and does not number earlier titles a second time.
    std::string numberedText;
    for (uint32_t i = start; i < end; ++i) {
        std::string& text = format[0] ? numberedText : didl;
        const auto& child = list.children[i];
        if (UpnpBrowseStreamableItem* item = streamable[i - start]) {
            // An id that the map lacks in spite of matching sizes is written with empty stream
            // data rather than ending the page.
            const auto found = streams.find(item->getImageId());
            item->toDidlString(text, objectId, device, found == streams.end() ? StreamInfo() : found->second);
        } else {
            child->toDidlString(text, objectId, device);
        }
        if (format[0]) {
            char title[64];
            // The number is the position in the full list, so paging carries on: a page starting
            // at index 20 begins with 21. Tag, at most ten digits and the dot fit well within the
            // buffer.
            std::snprintf(title, sizeof title, format, static_cast<int>(i + 1));
            replaceAll(numberedText, "<dc:title>", title);
            didl += numberedText;
            numberedText.clear();
        }
    }
    if (keepable && streamsKept) {
        auto page = std::make_shared<WrittenPages::Page>();
        page->didl.assign(didl, pageStart, std::string::npos);
        page->issuedAt = issuedAt;
        page->imageIds.reserve(numberReturned);
        // The images named in the text are recorded with it, from the photos and from streamable
        // items that have art, so that issueAgain can be given them when the page is reused.
        for (const UpnpBrowseImage* photo : photos)
            photo->appendImageIds(page->imageIds);
        for (const UpnpBrowseStreamableItem* item : streamable)
            if (item && item->hasArt())
                page->imageIds.push_back(item->getImageSource());
        // The key was filled in above: a keepable page implies an image folder and at least one
        // child, which is the condition for building it. It is moved from last, as nothing reads
        // it after this.
        list.pages.keep(std::move(key), std::move(page));
    }
    return 0;
}

// Answers in a fixed order of checks: 402 for bad arguments, 701 for an unknown object, then the
// code of the chosen branch. Exceptions after the lookup become 501. Each path sets either an
// error or a result on the request before it returns.
void UpnpContentDirectory::browse(UpnpActionRequest* request)
{
    IXML_Document* document = UpnpActionRequest_get_ActionRequest(request);
    std::string objectId, flag, startText, countText;
    try {
        // ContainerID stands in only for an ObjectID that is absent, not
        // for one given twice.
        objectId = IXmlUtils::getDocumentNodeValue(
            document, elementCount(document, "ObjectID") == 0 ? "ContainerID" : "ObjectID");
        flag = IXmlUtils::getDocumentNodeValue(document, "BrowseFlag");
        // The value is not used, here or for SortCriteria below, but the read still matters: if it
        // throws, the request is answered 402 as for the other arguments.
        IXmlUtils::getDocumentNodeValue(document, "Filter");
        startText = IXmlUtils::getDocumentNodeValue(document, "StartingIndex");
        countText = IXmlUtils::getDocumentNodeValue(document, "RequestedCount");
        IXmlUtils::getDocumentNodeValue(document, "SortCriteria");
    } catch (const IXmlUtils::Exception& e) {
        logWarn(L"Browse (Err %d): %s", 402, e.what());
        upnpadapter::setError(request, 402, errorText(402));
        return;
    }
    uint32_t startingIndex = 0, requestedCount = 0;
    if (!pageArguments(request, L"Browse", startText, countText, startingIndex, requestedCount))
        return;

    // Held for the whole action, so the object survives a sweep that drops its entry while the
    // answer is being written.
    const boost::shared_ptr<UpnpBrowseObject> object = findObject(objectId);
    if (!object) {
        logInfo(L"Unknown objectID '%s'", objectId.c_str());
        upnpadapter::setError(request, 701, errorText(701));
        return;
    }
    try {
        const boost::shared_ptr<DeviceInfo> device = requestDevice();
        std::string didl = kDidlStart;
        uint32_t numberReturned = 0, totalMatches = 0;
        int code = 0;
        if (flag == "BrowseMetadata") {
            code = browseMetadata(object, parentIdOf(*object), device, didl);
            // Metadata describes the object itself, so the paging arguments play no part and the
            // counts are fixed at one.
            numberReturned = totalMatches = 1;
        } else if (flag == "BrowseDirectChildren") {
            code = browseDirectChildren(object, objectId, device, startingIndex, requestedCount, didl,
                                        numberReturned, totalMatches);
        } else {
            logWarn(L"Invalid arguements, returning 402");
            code = 402;
        }
        if (code != 0) {
            upnpadapter::setError(request, code, errorText(code));
            return;
        }
        didl += "</DIDL-Lite>";
        Answer answer(request, "Browse", getServiceType());
        // The arguments go in the order that listingOutArguments describes. The first failure
        // stops the chain with 501 already set, and the document is freed when answer goes out of
        // scope.
        if (answer.add("Result", didl, L"Failed to set UPnP results: %d - %s") &&
            answer.add("NumberReturned", std::to_string(numberReturned), L"Failed to set UPnP item returned: %d - %s") &&
            answer.add("TotalMatches", std::to_string(totalMatches), L"Failed to set UPnP item count: %d - %s") &&
            answer.add("UpdateID", std::to_string(object->getUpdateId()), L"Failed to set UPnP updateId: %d - %s"))
            answer.send();
    } catch (const VekException& e) {
        logInfo(L"Browse exception: %ls", e.getMessage());
        upnpadapter::setError(request, 501, errorText(501));
    } catch (const std::exception& e) {
        logInfo(L"Browse exception: %s", e.what());
        upnpadapter::setError(request, 501, errorText(501));
    }
}

// Applied to a ContainerID alone; ids outside the table pass through unchanged.
std::string UpnpContentDirectory::searchContainerOf(const std::string& containerId)
{
    // Players search the medium's top container; its full list holds every item.
    if (containerId == "1") return "4";
    if (containerId == "2") return "8";
    if (containerId == "3" || containerId == "16") return "B";
    return containerId;
}

// Rewrites UPnP sort criteria in the form the media query takes.
// "+dc:title,-upnp:originalTrackNumber" becomes " title:asc, trackNumber:desc", leading space
// included. A property without a sign gets no direction, and empty criteria give an empty string.
std::wstring UpnpContentDirectory::sortByOf(const std::string& sortCriteria)
{
    std::wstring sortBy;
    size_t from = 0;
    while (from <= sortCriteria.size()) {
        size_t to = sortCriteria.find(',', from);
        if (to == std::string::npos) to = sortCriteria.size();
        std::string token = sortCriteria.substr(from, to - from);
        // Moved on before the blank test, since the continue below would otherwise see the same
        // token again without end. After the last token this passes the size, which ends the loop.
        from = to + 1;
        const size_t first = token.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        // The blank test above guarantees a character to find, so both bounds are valid and
        // token[0] can be read.
        token = token.substr(first, token.find_last_not_of(" \t\r\n") - first + 1);
        std::string direction;
        if (token[0] == '+' || token[0] == '-') {
            direction = token[0] == '+' ? ":asc" : ":desc";
            token.erase(0, 1);
        }
        // Compared before the prefixes are stripped, because the plain removal would leave
        // "originalTrackNumber" instead of the name wanted here.
        if (token == "upnp:originalTrackNumber") {
            token = "trackNumber";
        } else {
            replaceAll(token, "upnp:", "");
            replaceAll(token, "dc:", "");
        }
        sortBy += L" " + utf8ToWide(token + direction) + L",";
    }
    // Removes the comma after the last entry; pop_back on an empty string would be undefined,
    // hence the test.
    if (!sortBy.empty()) sortBy.pop_back();
    return sortBy;
}

// Turns the criteria into a media query, runs it on the container and pages the outcome like a
// listing. Criteria that cannot be parsed or expressed are answered 708, and other exceptions past
// the argument checks become 501.
void UpnpContentDirectory::search(UpnpActionRequest* request)
{
    IXML_Document* document = UpnpActionRequest_get_ActionRequest(request);
    std::string received, objectId, criteria, filter, startText, countText, sortCriteria;
    try {
        // An id given as ObjectID is taken literally, while a ContainerID is mapped to the
        // container to search. The id as sent is kept beside it for the log message.
        if (elementCount(document, "ObjectID") == 0) {
            received = IXmlUtils::getDocumentNodeValue(document, "ContainerID");
            objectId = searchContainerOf(received);
        } else {
            objectId = received = IXmlUtils::getDocumentNodeValue(document, "ObjectID");
        }
        criteria = IXmlUtils::getDocumentNodeValue(document, "SearchCriteria");
        filter = IXmlUtils::getDocumentNodeValue(document, "Filter");
        startText = IXmlUtils::getDocumentNodeValue(document, "StartingIndex");
        countText = IXmlUtils::getDocumentNodeValue(document, "RequestedCount");
        sortCriteria = IXmlUtils::getDocumentNodeValue(document, "SortCriteria");
    } catch (const IXmlUtils::Exception& e) {
        logWarn(L"Search (Err %d): %s", 402, e.what());
        upnpadapter::setError(request, 402, errorText(402));
        return;
    }
    uint32_t startingIndex = 0, requestedCount = 0;
    if (!pageArguments(request, L"Search", startText, countText, startingIndex, requestedCount))
        return;

    try {
        const boost::shared_ptr<UpnpBrowseObject> object = findObject(objectId);
        if (!object) {
            logInfo(L"Unknown objectID '%s'", objectId.c_str());
            upnpadapter::setError(request, 701, errorText(701));
            return;
        }
        // An object that is not a container is answered 701 here, whereas browseDirectChildren
        // gives 710 for the same case.
        const auto container = boost::dynamic_pointer_cast<UpnpBrowseContainer>(object);
        if (!container) {
            logDebug(L"ObjectID '%s' is not a container", objectId.c_str());
            upnpadapter::setError(request, 701, errorText(701));
            return;
        }
        const UpnpSearchNodePtr tree = m_searchGrammar->parse(utf8ToWide(criteria));
        if (!tree) {
            logInfo(L"Failed to parse search query:\n\t%s", criteria.c_str());
            upnpadapter::setError(request, 708, errorText(708));
            return;
        }
        SearchQuery query;
        try {
            // Throws for criteria that parse but cannot be put as a query. The inner catch is
            // needed to answer these with 708, as the outer one would report 501.
            tree->toMediaQuery(query);
        } catch (const std::runtime_error& e) {
            logWarn(L"Unimplemented search: %s\n\tobjectId: %s\n\tsearchCriteria: %s\n\tfilter: %s\n\t"
                    L"startingIndex: %s\n\trequestedCount: %s\n\tsortCriteria: %s",
                    e.what(), received.c_str(), criteria.c_str(), filter.c_str(), startText.c_str(),
                    countText.c_str(), sortCriteria.c_str());
            upnpadapter::setError(request, 708, errorText(708));
            return;
        }
        // Set after toMediaQuery has filled the query, so the order the player asked for is the
        // one that stands.
        query.sortBy = sortByOf(sortCriteria);
        BrowseResult results = container->searchChildren(query);
        if (tree->needsLocalCheck()) {
            // The query said less than the criteria: the library's answer
            // is a wider set, narrowed here before it is counted and paged.
            auto& children = results.children;
            // remove_if keeps the order of what remains, so the sorting survives. A null child is
            // tested first because the subject is built from the object it points to.
            children.erase(std::remove_if(children.begin(), children.end(),
                                          [&tree](const boost::shared_ptr<UpnpBrowseObject>& child) {
                                              return !child || !tree->holdsFor(UpnpBrowseSubject(*child));
                                          }),
                           children.end());
        }
        const boost::shared_ptr<DeviceInfo> device = requestDevice();

        std::string didl = kDidlStart;
        uint32_t numberReturned = 0, totalMatches = 0;
        // Titles stay unnumbered in search results. The id passed is the mapped one, so the
        // elements name the container that was really searched as their parent, and the total
        // counts the narrowed list.
        const int code = writePage(results, objectId, device, startingIndex, requestedCount, false, didl,
                                   numberReturned, totalMatches);
        if (code != 0) {
            upnpadapter::setError(request, code, errorText(code));
            return;
        }
        didl += "</DIDL-Lite>";
        Answer answer(request, "Search", getServiceType());
        if (answer.add("Result", didl, L"Failed to set UPnP results: %d - %s") &&
            answer.add("NumberReturned", std::to_string(numberReturned), L"Failed to set UPnP item returned: %d - %s") &&
            answer.add("TotalMatches", std::to_string(totalMatches), L"Failed to set UPnP item count: %d - %s") &&
            answer.add("UpdateID", std::to_string(container->getUpdateId()), L"Failed to set UPnP updateId: %d - %s"))
            answer.send();
    } catch (const VekException& e) {
        logInfo(L"Search exception: %ls", e.getMessage());
        upnpadapter::setError(request, 501, errorText(501));
    } catch (const std::exception& e) {
        logInfo(L"Search exception: %s", e.what());
        upnpadapter::setError(request, 501, errorText(501));
    }
}

namespace {

// Serves the actions with a single out-argument. If adding it fails, the Answer has already set
// the error, so nothing is left to do here.
void answerOne(UpnpActionRequest* request, const char* action, const std::string& serviceType, const char* name,
               const std::string& value)
{
    Answer answer(request, action, serviceType);
    if (answer.add(name, value, L"Failed to set UPnP results: %d - %s")) answer.send();
}

} // namespace

void UpnpContentDirectory::getSystemUpdateId(UpnpActionRequest* request)
{
    answerOne(request, "GetSystemUpdateID", getServiceType(), "Id", std::to_string(m_systemUpdateId.load()));
}

void UpnpContentDirectory::getSearchCapabilities(UpnpActionRequest* request)
{
    answerOne(request, "GetSearchCapabilities", getServiceType(), "SearchCaps", kSearchCapabilities);
}

void UpnpContentDirectory::getSortCapabilities(UpnpActionRequest* request)
{
    answerOne(request, "GetSortCapabilities", getServiceType(), "SortCaps", "");
}
