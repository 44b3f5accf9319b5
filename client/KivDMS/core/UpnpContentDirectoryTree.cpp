// The fixed browse tree of the ContentDirectory and the widget menus hung
// into it. The tree is the same on every start: per medium the playlists,
// groupings, ratings, folders and full lists, plus radio, TV, webcam,
// online-source and playlist branches.
#include "kiv/dms/UpnpContentDirectory.h"

#include "kiv/dms/UpnpBrowseExternalSources.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/Zumlet.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"

#include <boost/make_shared.hpp>

#include <cwctype>
#include <ctime>
#include <map>

namespace {

// Selects the class buildTree makes for a row: UpnpBrowseObjectStatic, UpnpBrowseVekSearch or
// UpnpBrowseExternalSources. A new kind that buildTree does not test for would end up as a
// UpnpBrowseVekSearch.
enum Kind { Static, Library, External };

// One container of the tree. An External row uses only id, title, parent, q and aliases; its
// sorting, grouping and childClass are never read.
struct Row {
    // Must be unique in the table, because buildTree keys its containers by it and a second use
    // would take over the children of later rows. The ids 101 to 106, 201 to 206 and 301 to 306
    // are already taken by addRatings.
    const char* id;
    // The exact title "Rating" also makes buildTree add the star containers, whatever the row's
    // id.
    const char* title;
    Kind kind;
    // The id of an earlier row, or "0" for the root. An alias does not work here, since buildTree
    // looks parents up by id alone.
    const char* parent;
    // A search condition, except in an External row, where it is a bare media type such as
    // "audio".
    const wchar_t* q;
    const wchar_t* sortBy;
    const wchar_t* groupBy;
    // Set by hand and not derived from sortBy: the recorded radios sort by creationDate:desc and
    // still have true here, while "Recently added" has false.
    bool alphabetical;
    int childClass;
    // Slots a row leaves out are null pointers, which buildTree skips.
    const char* aliases[2];
};

// In construction order: a container's subtree follows it, so this is also
// the order of each parent's children. A "Rating" row is followed at once
// by its six star containers (made in buildTree).
const Row kTree[] = {
    {"1", "Audio", Static, "0", L"mediaType=audio", L"", L"", true, 0, {"0\\Music\\"}},
    {"0/Audio/playlists", "Playlists", Static, "1", L"mediaType=audio", L"", L"", true, 4, {}},
    {"0/Audio/playlists/added", "Recently added", Library, "0/Audio/playlists", L"mediaType=audio",
     L"importedDate:desc", L"", false, 4, {}},
    {"0/Audio/playlists/recent", "Recently played", Library, "0/Audio/playlists",
     L"mediaType=audio totalAccessCount>0", L"lastAccessTime:desc", L"", false, 4, {}},
    {"0/Audio/playlists/most", "Most played", Library, "0/Audio/playlists", L"mediaType=audio totalAccessCount>0",
     L"totalAccessCount:desc", L"", false, 4, {}},
    {"F", "My playlists", Library, "0/Audio/playlists", L"mediaType=audio", L"title", L"playlist", true, 4, {}},
    {"6", "Artists", Library, "1", L"mediaType=audio", L"artist,album,trackNumber", L"artist,album", true, 2, {}},
    {"7", "Albums", Library, "1", L"mediaType=audio", L"album,trackNumber", L"album", true, 3, {}},
    {"5", "Genres", Library, "1", L"mediaType=audio", L"genre,artist,album,trackNumber", L"genre,artist,album", true,
     1, {}},
    {"100", "Rating", Static, "1", L"mediaType=audio", L"", L"", true, 0, {}},
    {"14", "Folders", Library, "1", L"mediaType=audio.file", L"album,trackNumber", L"virtualPath,...", true, 5, {}},
    {"4", "All Songs", Library, "1", L"mediaType=audio", L"title", L"", true, 0, {}},
    {"0/Audio/radios", "Radios", Static, "1", L"(mediaType=audio.web OR mediaType=audio.file.recorded)", L"", L"",
     true, 0, {}},
    {"0/Audio/radios/internet", "Internet radios", Library, "0/Audio/radios", L"mediaType=audio.web", L"title", L"",
     true, 0, {}},
    {"0/Audio/radios/favorites", "Favorites Internet radios", Library, "0/Audio/radios",
     L"mediaType=audio.web rating>0", L"rating:desc,title", L"", false, 0, {}},
    {"0/Audio/radios/recorder", "Recorded radios", Library, "0/Audio/radios", L"mediaType=audio.file.recorded",
     L"creationDate:desc", L"", true, 0, {}},
    {"0/Audio/radios/online", "Online Radios", External, "0/Audio/radios", L"audio", L"", L"", true, 0, {}},
    {"2", "Video", Static, "0", L"(mediaType=video OR mediaType=tv)", L"", L"", true, 0, {"0\\Movie\\", "15"}},
    {"0/Video/playlists", "Playlists", Static, "2", L"(mediaType=video OR mediaType=tv)", L"", L"", true, 4, {}},
    {"0/Video/playlists/added", "Recently added", Library, "0/Video/playlists", L"mediaType=video",
     L"importedDate:desc", L"", false, 4, {}},
    {"0/Video/playlists/recent", "Recently played", Library, "0/Video/playlists",
     L"mediaType=video totalAccessCount>0", L"lastAccessTime:desc", L"", false, 4, {}},
    {"0/Video/playlists/most", "Most played", Library, "0/Video/playlists", L"mediaType=video totalAccessCount>0",
     L"totalAccessCount:desc", L"", false, 4, {}},
    {"10", "My playlists", Library, "0/Video/playlists", L"(mediaType=video OR mediaType=tv)", L"title", L"playlist",
     true, 4, {}},
    {"0/Video/date", "Date", Library, "2", L"mediaType=video", L"creationDate", L"creationDate.year,creationDate.month",
     true, 7, {}},
    {"200", "Rating", Static, "2", L"mediaType=video", L"", L"", true, 0, {}},
    {"0/Video/folders", "Folders", Library, "2", L"mediaType=video.file", L"virtualPath", L"virtualPath,...", true, 5,
     {}},
    {"8", "All Videos", Library, "2", L"mediaType=video", L"title", L"", true, 0, {}},
    {"0/Video/online", "Online Videos", Static, "2", L"", L"", L"", true, 0, {}},
    {"0/Video/online/external", "Externals Sources", External, "0/Video/online", L"video", L"", L"", true, 0, {}},
    {"0/Video/tv", "TV", Static, "2", L"(mediaType=video.file.recorded OR mediaType=tv)", L"", L"", true, 0, {}},
    {"0/Video/tv/live", "Live TV", Library, "0/Video/tv", L"mediaType=tv.channel", L"", L"", false, 0, {}},
    {"0/Video/tv/favorites", "Favorite Channels", Library, "0/Video/tv", L"mediaType=tv.channel rating>0",
     L"rating:desc,title", L"", false, 0, {}},
    {"0/Video/tv/internet", "Internet TV", Library, "0/Video/tv", L"mediaType=tv.web", L"title", L"", true, 0, {}},
    {"0/Video/tv/internet/favorites", "Favorite Internet TV", Library, "0/Video/tv", L"mediaType=tv.web rating>0",
     L"rating:desc,title", L"", false, 0, {}},
    {"0/Video/tv/recorded", "Recorded TV", Library, "0/Video/tv", L"mediaType=video.file.recorded",
     L"creationDate:desc", L"", true, 0, {}},
    {"0/Video/webcams", "Webcams", Library, "2", L"mediaType=tv.webcam", L"title", L"", true, 0, {}},
    {"3", "Photo", Static, "0", L"mediaType=photo", L"", L"", true, 0, {"0\\Photo\\", "16"}},
    {"0/Pictures/playlists", "Playlists", Static, "3", L"mediaType=photo", L"", L"", true, 4, {}},
    {"0/Pictures/playlists/added", "Recently added", Library, "0/Pictures/playlists", L"mediaType=photo",
     L"importedDate:desc", L"", false, 4, {}},
    {"0/Pictures/playlists/recent", "Recently viewed", Library, "0/Pictures/playlists",
     L"mediaType=photo totalAccessCount>0", L"lastAccessTime:desc", L"", false, 4, {}},
    {"0/Pictures/playlists/most", "Most viewed", Library, "0/Pictures/playlists",
     L"mediaType=photo totalAccessCount>0", L"totalAccessCount:desc", L"", false, 4, {}},
    {"11", "My playlists", Library, "0/Pictures/playlists", L"mediaType=photo", L"title", L"playlist", true, 4, {}},
    {"C", "Date", Library, "3", L"mediaType=photo", L"creationDate:desc", L"creationDate.year,creationDate.month",
     true, 8, {}},
    {"D2", "Tags", Library, "3", L"mediaType=photo", L"tags", L"tags", true, 8, {}},
    {"300", "Rating", Static, "3", L"mediaType=photo", L"", L"", true, 0, {}},
    {"0/Pictures/folders", "Folders", Library, "3", L"mediaType=photo.file", L"virtualPath", L"virtualPath,...", true,
     5, {}},
    {"B", "All Photos", Library, "3", L"mediaType=photo", L"creationDate:desc", L"", true, 0, {}},
    {"12", "Playlist", Static, "0", L"", L"", L"", true, 0, {}},
    {"13", "All playlists", Library, "12", L"", L"title", L"playlist", true, 4, {}},
    {"17", "Folders", Static, "12", L"", L"", L"", true, 5, {}},
    {"0/Playlist/folders/audio", "Audio", Library, "17", L"mediaType=audio.file", L"virtualPath", L"virtualPath,...",
     true, 5, {}},
    {"0/Playlist/folders/video", "Video", Library, "17", L"mediaType=video.file", L"virtualPath", L"virtualPath,...",
     true, 5, {}},
    {"0/Playlist/folders/photo", "Photo", Library, "17", L"mediaType=photo.file", L"virtualPath", L"virtualPath,...",
     true, 5, {}},
};

/// The star containers below a "Rating" container, "<n>01" to "<n>06".
void addRatings(const boost::shared_ptr<UpnpBrowseContainer>& rating, const std::wstring& mediaType)
{
    // The star conditions overlap on purpose of the "+": an item rated 3 meets rating>0, rating>1
    // and rating>2 and so belongs to the first three containers. Only "Unrated" excludes the
    // others.
    static const struct {
        const char* title;
        const wchar_t* condition;
    } stars[] = {{"1+ stars", L"rating>0"}, {"2+ stars", L"rating>1"}, {"3+ stars", L"rating>2"},
                 {"4+ stars", L"rating>3"}, {"5+ stars", L"rating>4"}, {"Unrated", L"rating=0"}};
    // Only the first character of the id counts: "100" gives the prefix "10" and the children
    // "101" to "106". Two Rating rows whose ids start with the same character would therefore get
    // children with equal ids.
    const std::string prefix = rating->getId().substr(0, 1) + "0";
    int n = 1;
    for (const auto& star : stars) {
        // The number follows the order of the stars array, so inserting or moving an entry changes
        // which condition an id such as "103" stands for.
        auto child = boost::make_shared<UpnpBrowseVekSearch>(prefix + std::to_string(n++), star.title, 0);
        // mediaType is the whole query text of the Rating row, and the star condition is added as
        // a further term: row "100" with the second entry gives "mediaType=audio rating>1".
        child->setQuery(SearchQuery(mediaType + L" " + star.condition, L"title", true));
        rating->addChild(child);
    }
}

} // namespace

// Builds everything in one pass over kTree, which works only because each parent stands above its
// children in the table. Widget menus are added separately by addZumletMenus, which looks for the
// containers made here.
void UpnpContentDirectory::buildTree()
{
    auto root = boost::make_shared<UpnpBrowseObjectStatic>("0", "Root", 0);
    root->setExpiration(UpnpBrowseObject::kNeverExpires);
    m_root = root;
    root->setContentDirectory(this);
    // Finds a parent by its id while the table is read. It shares the root with m_root, so
    // whatever is attached through it is part of the final tree, and the map itself can go when
    // the method ends.
    std::map<std::string, boost::shared_ptr<UpnpBrowseContainer>> made{{"0", root}};
    for (const Row& row : kTree) {
        boost::shared_ptr<UpnpBrowseContainer> container;
        // External containers get a remote API and a media type instead of a query and a child
        // class.
        if (row.kind == External) {
            auto sources = boost::make_shared<UpnpBrowseExternalSources>(row.id, row.title, 0);
            sources->setRemoteApi(m_remoteApi);
            sources->setMediaType(row.q);
            container = sources;
        } else {
            if (row.kind == Static) {
                auto fixed = boost::make_shared<UpnpBrowseObjectStatic>(row.id, row.title, 0);
                // The online videos are web sources: a Search inside answers its stored child.
                if (std::string(row.id) == "0/Video/online") fixed->setUsesSearch(false);
                container = fixed;
            } else {
                container = boost::make_shared<UpnpBrowseVekSearch>(row.id, row.title, 0);
            }
            // Static rows pass through here as well, with empty sorting and grouping. The
            // arguments do not follow the field order of Row: alphabetical goes before groupBy.
            container->setQuery(SearchQuery(row.q, row.sortBy, row.alphabetical, row.groupBy));
            container->setChildClass(row.childClass);
        }
        for (const char* alias : row.aliases)
            if (alias) container->addAlias(alias);
        // at() throws std::out_of_range when the parent has not been made yet, so a misplaced row
        // ends the build; operator[] would insert a null pointer and go on to use it.
        made.at(row.parent)->addChild(container);
        // Entered under the id so that the rows below can name it as parent. The star containers
        // are not entered, so no row can hang under one of them.
        made[row.id] = container;
        if (std::string(row.title) == "Rating") addRatings(container, row.q);
    }
}

// Translates a widget's parentMenu path into the id or alias of a container made by buildTree. The
// empty string means that the menu has no place in the tree.
std::string UpnpContentDirectory::parentMenuKey(const std::wstring& parentMenu)
{
    std::wstring lower = parentMenu;
    // Folding the case lets "/Video/TV" find "/video/tv", so the keys below must be written in
    // lower case. Apart from case the path must match exactly: "/audio/" with a closing slash is
    // not found.
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    static const std::map<std::wstring, std::string> keys = {
        {L"/audio", "0\\Music\\"},
        // Online radios live beside the other radios.
        {L"/audio/onlineradios", "0/Audio/radios"},
        {L"/audio/radios", "0/Audio/radios"},
        {L"/video", "0\\Movie\\"},
        {L"/video/tv", "0/Video/tv"},
        {L"/video/onlinevideos", "0/Video/online"},
        {L"/photo", "0\\Photo\\"},
        {L"/others", ""},
    };
    const auto found = keys.find(lower);
    // "/others" is a known menu that gives an empty key, so it is passed over without the log
    // message an unknown one gets.
    if (found != keys.end()) return found->second;
    logDebug(L"Unknown parent menu '%ls'", parentMenu.c_str());
    return std::string();
}

// Hangs each widget category under the container its parentMenu names. Categories whose menu is
// unknown or not found are skipped one by one, so they do not keep the remaining ones out.
void UpnpContentDirectory::addZumletMenus(const std::vector<boost::shared_ptr<Zumlet>>& zumlets)
{
    for (const auto& zumlet : zumlets) {
        if (!zumlet) continue;
        for (const auto& category : zumlet->getCategories()) {
            const std::string key = parentMenuKey(category.first);
            if (key.empty() || !category.second) continue;
            // The cast gives null both when nothing was found and when the object found is not a
            // container, so the one test below covers both.
            const auto parent = boost::dynamic_pointer_cast<UpnpBrowseContainer>(findObject(key));
            if (!parent) continue;
            // The widget runtime may come back and list the same widgets again.
            bool present = false;
            // Only ids are compared, so the child that is already there stays even if the new one
            // differs in content. The children are read afresh for each category, which also
            // catches an id repeated within one call.
            for (const auto& child : parent->getChildren().children)
                present = present || child->getId() == category.second->getId();
            if (!present) parent->addChild(category.second);
        }
    }
    // Called once after all widgets, and also when no menu was added. UPnP clients watch this id
    // to learn that the content directory has changed.
    renewSystemUpdateId();
}
