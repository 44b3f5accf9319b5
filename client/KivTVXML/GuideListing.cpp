/*
 * Finds programmes by title in the guide files of the lineup folders and packs the result into
 * nested VARIANT arrays. search visits the lineups in turn, and they share one countdown of
 * programmes, so the limit holds for the whole answer. Each lineup contributes its own channel
 * entries, created when their first matching programme turns up. Times are kept in two forms: the
 * wall clock for filtering and display, the real instant for durations.
 */
#include "kiv/tvxml/GuideListing.h"

#include "kiv/tvxml/GuideFileReader.h"
#include "kiv/tvxml/LineupTypes.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <tinyxml.h>

#include <cctype>
#include <map>

namespace kiv::tvxml {

namespace {

std::wstring childText(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* child = parent->FirstChildElement(name);
    const char* text = child ? child->GetText() : nullptr;
    return text ? platform::utf8ToWide(text) : std::wstring();
}

/// Channel id -> first display name of every channel element of a guide file.
void readChannels(const TiXmlElement* tv, std::map<std::string, std::wstring>& names)
{
    // The first entry for an id wins, within a file and across calls on the same map.
    for (const GuideFileChannel& c : GuideFileReader::channels(tv))
        if (!names.count(c.id))
            names[c.id] = c.names.empty() ? std::wstring() : c.names.front();
}

} // namespace

// Accepts "YYYYMMDDhhmmss", alone or followed by a blank and more text. What follows the blank,
// such as "+0100", is not evaluated: the digits count as local time. The outputs are written only
// on success.
bool GuideListing::parseTime(const char* text, std::time_t& instant, int64_t& wallClock)
{
    if (!text)
        return false;
    // A text that is too short stops here at its terminating zero, so nothing behind its end is
    // read.
    for (int i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    if (text[14] != '\0' && text[14] != ' ')
        return false;
    auto number = [text](int at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    std::tm fields{};
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(4, 2) - 1;
    fields.tm_mday = number(6, 2);
    fields.tm_hour = number(8, 2);
    fields.tm_min = number(10, 2);
    fields.tm_sec = number(12, 2);
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 60)
        return false;
    // With -1 mktime itself decides whether summer time applies on that date.
    fields.tm_isdst = -1;
    const std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1))
        return false;
    // The fields as mktime settled them are the wall-clock time of that instant.
    instant = t;
    // timegm reads the local fields as if they were UTC: "20240305203000" gives the seconds of
    // 20:30 UTC in any time zone. It must follow mktime, which has by then moved odd dates, for
    // example April 31 to May 1.
    wallClock = static_cast<int64_t>(timegm(&fields));
    return true;
}

void GuideListing::searchLineup(const std::string& folder, const std::string& type, const std::wstring& title,
                                int64_t from, int64_t to, int& left, std::vector<GuideChannel>& out)
{
    TiXmlDocument listing;
    if (!GuideFileReader::loadGuide(folder + "/listing.xml", listing))
        return;
    std::map<std::string, std::wstring> names;
    readChannels(listing.RootElement(), names);
    TiXmlDocument lineup;
    // This file is optional and read second, so it only adds names for channels that the listing
    // does not describe.
    if (GuideFileReader::loadGuide(folder + "/channellisting.xml", lineup))
        readChannels(lineup.RootElement(), names);
    std::map<std::wstring, std::wstring> media;
    for (const auto& [key, medium] : GuideFileReader::channelMap(folder + "/channelmap.txt"))
        media[key] = medium;
    const std::wstring mime = channelMimeType(type);

    // Positions are stored instead of pointers because out may reallocate as it grows. The map
    // covers this lineup only, so the same id in two lineups yields two entries.
    std::map<std::string, std::size_t> index; // channel id -> position in out
    const std::string wantedTitle = platform::wideToUtf8(title);
    for (const TiXmlElement* p = listing.RootElement()->FirstChildElement("programme"); p && left > 0;
         p = p->NextSiblingElement("programme")) {
        const char* startText = p->Attribute("start");
        const char* stopText = p->Attribute("stop");
        const char* channel = p->Attribute("channel");
        const TiXmlElement* titleElement = p->FirstChildElement("title");
        const char* programmeTitle = titleElement ? titleElement->GetText() : nullptr;
        if (!startText || !stopText || !channel || !programmeTitle) {
            logDebug(L"GuideListing: programme without start, stop, channel or title skipped");
            continue;
        }
        // Titles must match exactly, case included. Comparing UTF-8 bytes avoids converting each
        // title of the listing.
        if (wantedTitle != programmeTitle)
            continue;
        std::time_t start = 0, stop = 0;
        int64_t wallStart = 0, wallStop = 0;
        // A programme of zero length passes; the upper bound makes the duration fit into 32 bits.
        if (!parseTime(startText, start, wallStart) || !parseTime(stopText, stop, wallStop) || stop < start ||
            stop - start > INT32_MAX) {
            logDebug(L"GuideListing: programme with times %s %s skipped", startText, stopText);
            continue;
        }
        // The range includes from and excludes to, and only the start counts: a programme already
        // running at from is left out.
        if (wallStart < from || wallStart >= to)
            continue;
        auto at = index.find(channel);
        if (at == index.end()) {
            GuideChannel c;
            c.id = platform::utf8ToWide(channel);
            const auto name = names.find(channel);
            // The id stands in for the name only when neither file has a channel element for it.
            c.name = name != names.end() ? name->second : c.id;
            c.mimeType = mime;
            auto medium = media.find(c.name);
            // The parser has decoded the name while the map file may hold it escaped, so "A&E" is
            // looked up a second time as "A&amp;E". Without a hit the medium stays empty.
            if (medium == media.end())
                medium = media.find(GuideFileReader::escaped(c.name));
            if (medium != media.end())
                c.mediumId = medium->second;
            // The position is taken before the push_back, when the size is still the index of the
            // new element.
            at = index.emplace(channel, out.size()).first;
            out.push_back(std::move(c));
        }
        GuideProgramme programme;
        programme.title = title;
        programme.subtitle = childText(p, "sub-title");
        programme.category = childText(p, "category");
        programme.description = childText(p, "desc");
        programme.start = wallStart;
        // Taken from the instants, not the wall clock: on a night when clocks jump from 2 to 3, a
        // programme from 01:30 to 03:30 lasts 3600 seconds, not 7200.
        programme.duration = static_cast<int32_t>(stop - start);
        programme.isNew = p->FirstChildElement("new") != nullptr;
        out[at->second].programmes.push_back(std::move(programme));
        --left;
    }
}

std::vector<GuideChannel> GuideListing::search(const std::string& guideFolder, const std::wstring& title, int64_t from,
                                               int64_t to, int limit)
{
    std::vector<GuideChannel> channels;
    // An empty title is refused here. A range with equal ends passes but matches nothing.
    if (limit <= 0 || to < from || title.empty())
        return channels;
    int left = limit;
    for (const std::string& type : lineupFolders())
        searchLineup(guideFolder + "/Data/" + type, type, title, from, to, left, channels);
    return channels;
}

// Builds the arrays from the inside out: an array is filled completely before it is put into the
// one around it. The slot numbers are the contract with the reader, so new values must not shift
// them.
void GuideListing::toVariant(const std::vector<GuideChannel>& channels, VARIANT& listing)
{
    // Every slot starts as an empty text, so positions not set below still hold a defined value.
    auto emptyTexts = [](VARIANT& array, LONG count) {
        VUtil::CreateVariantArray(array, count);
        for (LONG i = 0; i < count; ++i)
            VUtil::PutElement_wstring(array, i, L"");
    };
    emptyTexts(listing, 2);
    VARIANT list;
    // Local variants have undefined contents until VariantInit marks them empty.
    VariantInit(&list);
    VUtil::CreateVariantArray(list, static_cast<LONG>(channels.size()));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const GuideChannel& channel = channels[c];
        VARIANT entry;
        VariantInit(&entry);
        emptyTexts(entry, 8);
        VUtil::PutElement_wstring(entry, 0, channel.name);
        VUtil::PutElement_wstring(entry, 1, channel.id);
        VUtil::PutElement_wstring(entry, 3, channel.mimeType);
        VUtil::PutElement_wstring(entry, 7, channel.mediumId);
        VARIANT programmes;
        VariantInit(&programmes);
        VUtil::CreateVariantArray(programmes, static_cast<LONG>(channel.programmes.size()));
        for (std::size_t p = 0; p < channel.programmes.size(); ++p) {
            const GuideProgramme& programme = channel.programmes[p];
            VARIANT item;
            VariantInit(&item);
            emptyTexts(item, 15);
            VUtil::PutElement_wstring(item, 0, programme.title);
            VUtil::PutElement_long(item, 4, programme.duration);
            // This is the wall-clock value from parseTime, not the instant; converting it to local
            // time again would shift it by the zone offset.
            VUtil::PutElement_time(item, 5, programme.start);
            VUtil::PutElement_wstring(item, 6, programme.category);
            VUtil::PutElement_wstring(item, 7, programme.description);
            VUtil::PutElement_wstring(item, 10, programme.subtitle);
            VUtil::PutElement_long(item, 14, programme.isNew ? 1 : 0);
            VUtil::PutElement_VARIANT(programmes, static_cast<LONG>(p), item);
            VariantClear(&item);
        }
        VUtil::PutElement_VARIANT(entry, 2, programmes);
        VariantClear(&programmes);
        VUtil::PutElement_VARIANT(list, static_cast<LONG>(c), entry);
        VariantClear(&entry);
    }
    // Slot 0 of the result stays an empty text; the channels are in slot 1, as an array of length
    // 0 when nothing was found.
    VUtil::PutElement_VARIANT(listing, 1, list);
    VariantClear(&list);
}

} // namespace kiv::tvxml
