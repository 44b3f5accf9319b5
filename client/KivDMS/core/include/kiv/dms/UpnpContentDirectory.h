#pragma once
// The ContentDirectory service: Browse, Search and the three small actions,
// the fixed browse tree players walk, and the registry of browse objects
// behind them, the only way from an id in a request to an object. A thread
// of its own drops the objects whose parent (or whose own time, without a
// parent) has expired, once a minute.

#include "kiv/dms/StreamInfo.h"
#include "kiv/dms/UpnpEventModerator.h"
#include "kiv/dms/UpnpSearchAnswers.h"
#include "kiv/dms/UpnpService.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PReadWriteLock.h"
#include "kiv/foundation/PThread.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DeviceInfo;
class KivDMSSatellite;
class RemoteApi;
class UpnpBrowseObject;
class UpnpSearchGrammarRules;
class UpnpWebImage;
class Zumlet;
struct BrowseResult;

class UpnpContentDirectory : public UpnpService {
public:
    static constexpr int kSweepIntervalMs = 60000;
    static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";
    static constexpr const char* kServiceId = "urn:upnp-org:serviceId:ContentDirectory";
    /// The properties a Search may name, as GetSearchCapabilities answers.
    static constexpr const char* kSearchCapabilities =
        "dc:title,dc:creator,upnp:artist,upnp:album,upnp:genre,upnp:class,@refID";

    /// An empty registry: starts the expiry thread (sweepIntervalMs is the
    /// pause between sweeps) and binds the actions; the update id is the
    /// time of construction. The caller registers its own objects.
    explicit UpnpContentDirectory(int sweepIntervalMs = kSweepIntervalMs);
    /// As above, with the fixed browse tree built and registered, so that no
    /// player sees a partial tree. remoteApi is not owned; it serves the
    /// two external-source containers.
    UpnpContentDirectory(const boost::shared_ptr<KivDMSSatellite>& satellite, RemoteApi* remoteApi,
                         const boost::shared_ptr<UpnpWebImage>& images, int sweepIntervalMs = kSweepIntervalMs);
    /// Stops the thread (a sweep in progress finishes) and joins it.
    ~UpnpContentDirectory() override;

    /// The bus endpoint that yields stream URLs; none: no stream URLs.
    void setSatellite(const boost::shared_ptr<KivDMSSatellite>& satellite) { m_satellite = satellite; }
    /// The web server's image folder that builds the item writers' image URLs.
    void setImages(const boost::shared_ptr<UpnpWebImage>& images) { m_images = images; }

    void browse(UpnpActionRequest* request);
    void search(UpnpActionRequest* request);
    void getSystemUpdateId(UpnpActionRequest* request);
    void getSearchCapabilities(UpnpActionRequest* request);
    void getSortCapabilities(UpnpActionRequest* request);

    /// The object's own element; 0 or the UPnP error code.
    int browseMetadata(const boost::shared_ptr<UpnpBrowseObject>& object, const std::string& parentId,
                       const boost::shared_ptr<DeviceInfo>& device, std::string& didl);
    /// One page of a container's children; 0 or the UPnP error code.
    int browseDirectChildren(const boost::shared_ptr<UpnpBrowseObject>& object, const std::string& objectId,
                             const boost::shared_ptr<DeviceInfo>& device, uint32_t startingIndex,
                             uint32_t requestedCount, std::string& didl, uint32_t& numberReturned,
                             uint32_t& totalMatches);
    /// Image id -> stream, one bus request for all ids; empty on failure.
    /// facts holds each id's listing facts (or none). Virtual: the one seam
    /// between the service and the bus.
    virtual std::map<std::wstring, StreamInfo> getStreamUrls(const std::vector<std::wstring>& ids,
                                                             const boost::shared_ptr<DeviceInfo>& device,
                                                             const std::vector<std::wstring>& mediaTypes,
                                                             const std::vector<StreamFacts>& facts);
    /// The image folder that item writers take their URLs from; throws
    /// std::runtime_error without a folder.
    boost::shared_ptr<UpnpWebImage> getImageFolder() const;
    uint64_t getSystemUpdateIdValue() const { return m_systemUpdateId.load(); }
    /// The library's content changed: a new system update id, evented to
    /// the subscribers (moderated: at most one event per gap).
    void libraryChanged();
    /// The least time between two events of the update id (UpnpEventModerator::kMinimumGap).
    void setEventGap(std::chrono::milliseconds gap) { m_events.setGap(gap); }

    /// Every subscription is taken: players learn of new content from its events.
    bool acceptSubscription(const UpnpSubscriptionRequest* request) override;
    /// SystemUpdateID and ContainerUpdateIDs (empty: no container is named
    /// by its own change) for a subscription's initial event.
    std::map<std::string, std::string> getEventedVariables() override;

    /// Hangs each widget category under the fixed container its parent menu
    /// names; a category already there (same id) is not added again. Renews
    /// the system update id.
    void addZumletMenus(const std::vector<boost::shared_ptr<Zumlet>>& zumlets);
    /// The registry key of a widget parent menu (case ignored); empty for
    /// "/others" and unknown menus.
    static std::string parentMenuKey(const std::wstring& parentMenu);
    /// The container a Search by ContainerID runs in ("1" -> "4", ...).
    static std::string searchContainerOf(const std::string& containerId);
    /// The library's sort list of a SortCriteria text.
    static std::wstring sortByOf(const std::string& sortCriteria);
    /// The root of the fixed tree; empty for a bare registry.
    boost::shared_ptr<UpnpBrowseObject> getRoot() const { return m_root; }
    /// The parentID written for an object answered on its own: its parent's
    /// id, "-1" for the root and for objects without a parent.
    static std::string parentIdOf(const UpnpBrowseObject& object);
    UpnpContentDirectory(const UpnpContentDirectory&) = delete;
    UpnpContentDirectory& operator=(const UpnpContentDirectory&) = delete;

    /// Stores object under its id, then under each alias; replaces what
    /// stood under the same key.
    void registerObject(const boost::shared_ptr<UpnpBrowseObject>& object);
    /// Keeps object (under its id) among the recent Search answers, which
    /// findObject also looks in; bounded in count and time.
    void keepAnswer(const boost::shared_ptr<UpnpBrowseObject>& object) { m_answers.keep(object); }
    /// The number of objects kept as Search answers.
    size_t answerCount() { return m_answers.size(); }
    /// The object under id, else the Search answer kept under it; empty when none. The lock is released on return,
    /// before the caller lists anything.
    boost::shared_ptr<UpnpBrowseObject> findObject(const std::string& id);
    /// Number of keys in the registry.
    size_t objectCount();

    /// The expiry thread's body; returns 0.
    int expireObjects(PThreadArg);

private:
    /// A system update id above every earlier one (the time, or one more
    /// than the last when that is not later), evented.
    void renewSystemUpdateId();
    /// One walk of the map; the number of entries erased.
    int sweep();
    void bindActions();
    void buildTree();
    /// One page of a listing, written after the DIDL start tag; 0 or the
    /// UPnP error code. numbered: titles carry their positions for players
    /// that sort by title themselves.
    int writePage(const BrowseResult& list, const std::string& objectId, const boost::shared_ptr<DeviceInfo>& device,
                  uint32_t startingIndex, uint32_t requestedCount, bool numbered, std::string& didl,
                  uint32_t& numberReturned, uint32_t& totalMatches);

    std::atomic<uint64_t> m_systemUpdateId;
    std::mutex m_updateIdLock; // one renewal of the id and its event at a time
    boost::shared_ptr<KivDMSSatellite> m_satellite;
    boost::shared_ptr<UpnpWebImage> m_images;
    RemoteApi* m_remoteApi{nullptr};
    const int m_sweepIntervalMs;
    std::map<std::string, boost::shared_ptr<UpnpBrowseObject>> m_objects;
    PReadWriteLock m_objectsLock;
    PCondMutex m_stopCondition{false};
    std::unique_ptr<PThread> m_expiryThread;
    boost::shared_ptr<UpnpSearchGrammarRules> m_searchGrammar;
    boost::shared_ptr<UpnpBrowseObject> m_root;
    UpnpSearchAnswers m_answers;
    // Last: its thread, which publishes through this service, stops first.
    UpnpEventModerator m_events{[this](const std::map<std::string, std::string>& variables) { publish(variables); }};
};
