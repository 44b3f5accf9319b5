#pragma once
// The ordered items one stream plays; it owns them, and its copy copies them.

#include "kiv/kivstreamer/CMedium.h"

#include <memory>
#include <string>
#include <vector>

class CPlaylist {
public:
    CPlaylist() = default;
    CPlaylist(const CPlaylist& other);
    CPlaylist& operator=(const CPlaylist& other);

    /// Appends item; the playlist owns it from now on.
    void addItem(CMedium* item);
    /// Position 0 or 1 is the first item, p > 1 the p-th counting from 1;
    /// null for a position past the end.
    CMedium* getItem(int position) const;
    int count() const { return static_cast<int>(m_items.size()); }
    /// True when every item is audio (an empty playlist too).
    bool isAllAudio() const;
    /// Deletes every item.
    void clear() { m_items.clear(); }
    /// Same start index, offset and item ids in the same order.
    bool equals(const CPlaylist& other) const;
    /// One media information element per item, the first with resumeMs, the others 0.
    void toVariant(VARIANT& out, int resumeMs) const;

    const std::wstring& getId() const { return m_id; }
    void setId(const std::wstring& id) { m_id = id; }
    int getStartIndex() const { return m_startIndex; }
    void setStartIndex(int index) { m_startIndex = index; }
    int getOffset() const { return m_offset; }
    void setOffset(int offset) { m_offset = offset; }
    const std::wstring& getDate() const { return m_date; }
    void setDate(const std::wstring& date) { m_date = date; }

private:
    std::wstring m_id;
    std::vector<std::unique_ptr<CMedium>> m_items;
    int m_startIndex{0};
    int m_offset{0};
    std::wstring m_date;
};
