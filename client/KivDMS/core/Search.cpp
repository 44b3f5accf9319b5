#include "kiv/dms/Search.h"

#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ImageFit.h"
#include "kiv/foundation/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

namespace {

std::string utf8Property(const SearchProperties& properties, const wchar_t* name)
{
    return wideToUtf8(properties.value(name));
}

/// A whole positive number property; 0 when missing or not one.
int numberProperty(const SearchProperties& properties, const wchar_t* name)
{
    const std::wstring& text = properties.value(name);
    if (text.empty() || text.size() > 9) return 0;
    int value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return 0;
        value = value * 10 + (c - L'0');
    }
    return value;
}

std::wstring folderTitle(const std::wstring& field)
{
    if (field == L"creationDate.year") return L"[Unknown date]";
    if (field == L"creationDate.month") return L"[Unknown month]";
    if (field == L"tags") return L"[No tags]";
    return L"[Unknown " + field + L"]";
}

/// Backslashes doubled, then quotes escaped, so the library reads the value back unchanged.
std::wstring escapeValue(const std::wstring& value)
{
    std::wstring out;
    for (wchar_t c : value) {
        if (c == L'\\') out += L"\\\\";
        else if (c == L'"') out += L"\\\"";
        else out += c;
    }
    return out;
}

enum class ItemKind { Unknown, Photo, Audio, Video };

/// The kind of browse item an answer item becomes.
ItemKind kindOf(const std::string& mediaType)
{
    if (mediaType.find("photo") != std::string::npos) return ItemKind::Photo;
    if (mediaType.find("audio") != std::string::npos) return ItemKind::Audio;
    if (mediaType.find("video") != std::string::npos || mediaType.find("tv") != std::string::npos)
        return ItemKind::Video;
    return ItemKind::Unknown;
}

/// The answer's items without a value of the group field go into one folder
/// of their own, except in a folder tree (where they are the folder's files)
/// and in a playlist listing (which lists no items).
bool itemsInFolder(const std::wstring& groupField, const SearchResult& answer)
{
    return !groupField.empty() && groupField != L"virtualPath" && groupField != L"playlist" &&
           !answer.items.empty();
}

/// The browse item of one answer item; null when its media type is unknown
/// (reported once per type and listing).
boost::shared_ptr<UpnpBrowseObject> makeItem(const SearchItem& item, std::set<std::string>& reported)
{
    const auto& p = item.properties;
    const std::string mediaType = utf8Property(p, L"mediaType");
    const std::string id = utf8Property(p, L"kivMediumId");
    const std::string title = utf8Property(p, L"title");
    const ItemKind kind = kindOf(mediaType);
    boost::shared_ptr<UpnpBrowseItem> made;
    if (kind == ItemKind::Photo) {
        auto image = boost::shared_ptr<UpnpBrowseImage>(new UpnpBrowseImage(id, title));
        for (const std::wstring& tag : item.tags) image->albums.push_back(wideToUtf8(tag));
        // Every picture sent of it is upright, and so is the size announced.
        image->size = uprightSize({numberProperty(p, L"width"), numberProperty(p, L"height")},
                                  numberProperty(p, L"orientation"));
        made = image;
    } else if (kind != ItemKind::Unknown) {
        boost::shared_ptr<UpnpBrowseStreamableItem> streamable;
        if (kind == ItemKind::Audio) {
            auto audio = boost::shared_ptr<UpnpBrowseAudio>(new UpnpBrowseAudio(id, title));
            audio->composer = utf8Property(p, L"composer");
            audio->album = utf8Property(p, L"album");
            audio->trackNumber = utf8Property(p, L"trackNumber");
            audio->genre = utf8Property(p, L"genre");
            streamable = audio;
        } else {
            auto video = boost::shared_ptr<UpnpBrowseVideo>(new UpnpBrowseVideo(id, title));
            video->size = {numberProperty(p, L"width"), numberProperty(p, L"height")};
            streamable = video;
        }
        streamable->setImageId(Search::itemSource(p));
        const std::string thumbnail = utf8Property(p, L"thumbnailUrl");
        if (!thumbnail.empty()) streamable->setThumbnailUrl(thumbnail);
        streamable->setHasPicture(!p.value(L"thumbnailId").empty());
        streamable->bitrate = utf8Property(p, L"bitrate");
        streamable->setDuration(utf8Property(p, L"duration"));
        streamable->artist = utf8Property(p, L"artist");
        streamable->filePath = utf8Property(p, L"path");
        streamable->sampleRate = utf8Property(p, L"sampleRate");
        streamable->audioChannels = utf8Property(p, L"audioChannels");
        streamable->setListingFacts({mediaType, utf8Property(p, L"vcodec"), utf8Property(p, L"acodec"),
                                     utf8Property(p, L"container"), utf8Property(p, L"isDRMProtected"),
                                     utf8Property(p, L"streamFormat")});
        made = streamable;
    } else {
        if (reported.insert(mediaType).second) logInfo(L"Unknown media type: %s", mediaType.c_str());
        return nullptr;
    }
    const std::string date = utf8Property(p, L"creationDate");
    made->date = date.substr(0, date.find(' '));
    made->setRating(utf8Property(p, L"rating"));
    return made;
}

} // namespace

std::wstring Search::itemSource(const SearchProperties& properties)
{
    const std::wstring& url = properties.value(L"streamUrl");
    if (properties.value(L"mediaType").rfind(L"web.", 0) == 0 && !url.empty()) return url;
    return properties.value(L"kivMediumId");
}

std::string Search::containerId(const std::string& parentId, const SearchQuery& subQuery)
{
    uint32_t seed = 0;
    hashCombine32(seed, hashText16(utf8ToWide(parentId)));
    hashCombine32(seed, hashQuery(subQuery));
    char id[16];
    std::snprintf(id, sizeof id, "c/%x", seed);
    return id;
}

std::wstring Search::setQueryCondition(const std::wstring& text, const std::wstring& condition)
{
    std::wstring out = text;
    const std::size_t equals = condition.find(L'=');
    const std::wstring prefix = condition.substr(0, equals == std::wstring::npos ? condition.size() : equals + 1);
    std::size_t at = 0;
    while (!prefix.empty() && (at = out.find(prefix, at)) != std::wstring::npos) {
        if (at == 0 || out[at - 1] == L' ') break;
        ++at;
    }
    if (!prefix.empty() && at != std::wstring::npos) {
        const std::size_t valueStart = at + prefix.size();
        const bool quoted = valueStart < out.size() && out[valueStart] == L'"';
        const wchar_t delimiter = quoted ? L'"' : L' ';
        std::size_t end = std::wstring::npos;
        for (std::size_t i = quoted ? valueStart + 1 : valueStart; i < out.size(); ++i) {
            if (out[i] != delimiter) continue;
            std::size_t slashes = 0;
            while (i - slashes > 0 && out[i - slashes - 1] == L'\\') ++slashes;
            if (slashes % 2 == 0) {
                end = i;
                break;
            }
        }
        // Quoted: through the closing quote; unquoted: the ending space stays.
        std::size_t last = end == std::wstring::npos ? out.size() : (quoted ? end + 1 : end);
        std::size_t first = at > 0 ? at - 1 : at;
        out.erase(first, last - first);
    }
    return out + L" " + condition;
}

SearchQuery Search::listingQuery(const SearchQuery& query)
{
    static const std::wstring photo = L"mediaType=photo";
    const std::wstring& q = query.q;
    if (query.fields != SearchQuery::kDefaultFields || q.compare(0, photo.size(), photo) != 0) return query;
    // The first condition is the photo type or one below it ("photo.file"),
    // not a list of types; and no OR can widen what the rest narrows (an OR
    // inside a quoted value only costs the default fields).
    const std::size_t end = q.find(L' ');
    const std::wstring type = q.substr(photo.size(), end == std::wstring::npos ? std::wstring::npos : end - photo.size());
    if ((!type.empty() && type[0] != L'.') || type.find(L',') != std::wstring::npos ||
        q.find(L"OR") != std::wstring::npos)
        return query;
    SearchQuery lean = query;
    lean.fields = SearchQuery::kPhotoFields;
    return lean;
}

void Search::search(BrowseResult& result, const std::string& parentId, int childClass, const SearchQuery& query)
{
    SearchResult answer;
    executeSearch(listingQuery(query), answer);

    const std::size_t comma = query.groupBy.find(L',');
    const std::wstring groupField = query.groupBy.substr(0, comma);
    std::wstring nextGroupBy = comma == std::wstring::npos ? std::wstring() : query.groupBy.substr(comma + 1);
    if (nextGroupBy == L"...") nextGroupBy = query.groupBy;
    const int classCode = query.childClassOverride != SearchQuery::kNoClassOverride ? query.childClassOverride
                                                                                     : childClass;
    result.children.clear();
    result.alphabetical = query.alphabetical;
    const bool playlist = groupField == L"playlist";

    boost::shared_ptr<UpnpBrowseObjectStatic> folder;
    if (itemsInFolder(groupField, answer)) {
        folder.reset(new UpnpBrowseObjectStatic(parentId + "/items", wideToUtf8(folderTitle(groupField)), classCode));
        folder->setUsesSearch(false);
        folder->setChildClass(classCode);
        result.children.push_back(folder);
    }
    if (!playlist) {
        std::set<std::string> reported;
        for (const SearchItem& item : answer.items) {
            boost::shared_ptr<UpnpBrowseObject> made = makeItem(item, reported);
            if (!made) continue;
            if (folder) folder->addChild(made);
            else result.children.push_back(made);
        }
    }
    for (const SearchGroup& group : answer.groups) {
        const std::wstring condition = group.field + L"=\"" + escapeValue(group.value) + L"\"";
        SearchQuery sub(setQueryCondition(query.q, condition), playlist ? L"playlist" : query.sortBy, !playlist,
                        nextGroupBy, classCode);
        boost::shared_ptr<UpnpBrowseSearch> container =
            createContainer(containerId(parentId, sub), wideToUtf8(group.title), classCode);
        container->setChildClass(classCode);
        container->setQuery(sub);
        // A last level lists the group's items; a group with levels below
        // lists one child per group there, counted when it is written.
        if (nextGroupBy.empty()) container->setChildCount(group.itemCount);
        else container->setCountOnDemand();
        result.children.push_back(container);
    }
}

bool Search::childrenAreItems(const SearchQuery& query)
{
    static const std::wstring mediaType = L"mediaType=";
    const std::wstring groupField = query.groupBy.substr(0, query.groupBy.find(L','));
    if (!groupField.empty() && groupField != L"virtualPath") return false;
    const std::wstring& q = query.q;
    if (q.compare(0, mediaType.size(), mediaType) != 0 || q.find(L"OR") != std::wstring::npos) return false;
    const std::size_t end = q.find(L' ');
    const std::wstring type =
        q.substr(mediaType.size(), end == std::wstring::npos ? std::wstring::npos : end - mediaType.size());
    // One plain type: a list or a quoted value could name kinds beside it.
    if (type.find_first_of(L",\"()") != std::wstring::npos) return false;
    return kindOf(wideToUtf8(type)) != ItemKind::Unknown;
}

bool Search::searchPage(std::vector<boost::shared_ptr<UpnpBrowseObject>>& page, uint32_t& total,
                        const SearchQuery& query, uint32_t start, uint32_t count)
{
    if (!readsPages() || !childrenAreItems(query)) return false;
    SearchQuery window = listingQuery(query);
    window.start = static_cast<int32_t>(std::min<uint32_t>(start, INT32_MAX));
    // 0 asks for every item from start on, as a count beyond the signed range does.
    window.count = count > INT32_MAX ? 0 : static_cast<int32_t>(count);
    SearchResult answer;
    executeSearch(window, answer);
    // A folder tree's folders come after its files, but the library's window
    // counts them first: with any folder the window is not the page's.
    if (!answer.groups.empty() || answer.groupCount > 0 || answer.itemCount < 0) return false;
    // Exactly the window's items, or the page would have holes (or overlap the next).
    const uint64_t all = static_cast<uint64_t>(answer.itemCount);
    const uint64_t left = uint64_t(window.start) >= all ? 0 : all - uint64_t(window.start);
    const uint64_t expected = window.count == 0 ? left : std::min<uint64_t>(left, uint64_t(window.count));
    if (answer.items.size() != expected) return false;
    std::vector<boost::shared_ptr<UpnpBrowseObject>> made;
    made.reserve(answer.items.size());
    std::set<std::string> reported;
    for (const SearchItem& item : answer.items) {
        boost::shared_ptr<UpnpBrowseObject> child = makeItem(item, reported);
        if (!child) return false; // dropped, it would move every position after it
        made.push_back(std::move(child));
    }
    page = std::move(made);
    total = static_cast<uint32_t>(answer.itemCount);
    return true;
}

int Search::countChildren(const SearchQuery& query)
{
    // Only what decides the count: which items there are and of what kind.
    SearchQuery lean = query;
    lean.fields = L"kivMediumId,mediaType";
    SearchResult answer;
    executeSearch(lean, answer);
    const std::wstring groupField = query.groupBy.substr(0, query.groupBy.find(L','));
    int count = static_cast<int>(answer.groups.size());
    if (itemsInFolder(groupField, answer)) return count + 1;
    if (groupField == L"playlist") return count;
    for (const SearchItem& item : answer.items)
        if (kindOf(utf8Property(item.properties, L"mediaType")) != ItemKind::Unknown) ++count;
    return count;
}
