/*
 * Gathers a list page in memory: the add calls append to three vectors in call order, without
 * merging duplicates, and the public fields hold the result.
 */
#pragma once
// A list page: groups, items, menu options and a view.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletText.h"

#include <vector>

namespace kiv::zumlet {

struct ZumletItem {
    std::string id;
    int mediaType{0};
    std::string title;
    int duration{0};
    std::string url;
    bool recordable{false};
    std::string thumbnailUrl;
    std::string subtitle;
    std::string description;
};

class ZumletContentListImpl : public ZumletContentList {
public:
    int type() override { return kContentList; }
    void addGroup(const char* title, const char* url) override { groups.push_back({zumletText(title), zumletText(url)}); }
    void addItem(const char* id, int mediaType, const char* title, int duration, const char* url, bool recordable,
                 const char* thumbnailUrl, const char* subtitle, const char* description) override
    {
        // The braces fill ZumletItem by position, so the values must follow its field order;
        // swapping title and url in the struct would still compile but exchange the two.
        items.push_back({zumletText(id), mediaType, zumletText(title), duration, zumletText(url), recordable,
                         zumletText(thumbnailUrl), zumletText(subtitle), zumletText(description)});
    }
    void addMenuOption(const char* label, const char* url) override
    {
        menuOptions.push_back({zumletText(label), zumletText(url)});
    }
    // Stored as given, and the last call wins: setView(1) then setView(2) leaves 2, kViewGrid.
    void setView(int code) override { view = code; }

    std::vector<ZumletLink> groups;
    std::vector<ZumletItem> items;
    std::vector<ZumletLink> menuOptions;
    int view{kViewDefault};
};

} // namespace kiv::zumlet
