#include "kiv/kivstreamer/CPlaylist.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

CPlaylist::CPlaylist(const CPlaylist& other) { *this = other; }

CPlaylist& CPlaylist::operator=(const CPlaylist& other)
{
    if (this == &other) return *this;
    m_id = other.m_id;
    m_startIndex = other.m_startIndex;
    m_offset = other.m_offset;
    m_date = other.m_date;
    m_items.clear();
    for (const auto& item : other.m_items)
        m_items.push_back(std::make_unique<CMedium>(*item));
    return *this;
}

void CPlaylist::addItem(CMedium* item)
{
    if (item) m_items.emplace_back(item);
}

CMedium* CPlaylist::getItem(int position) const
{
    const int index = position <= 1 ? 0 : position - 1;
    return index < count() ? m_items[static_cast<std::size_t>(index)].get() : nullptr;
}

bool CPlaylist::isAllAudio() const
{
    for (const auto& item : m_items)
        if (!item->isAudio()) return false;
    return true;
}

bool CPlaylist::equals(const CPlaylist& other) const
{
    if (m_startIndex != other.m_startIndex || m_offset != other.m_offset || count() != other.count()) return false;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->getId() != other.m_items[i]->getId()) return false;
    return true;
}

void CPlaylist::toVariant(VARIANT& out, int resumeMs) const
{
    VariantClear(&out);
    VUtil::CreateVariantArray(out, count());
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        HeldVariant info;
        m_items[i]->toMediaInfo(info.v, m_date, i == 0 ? resumeMs : 0);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), info.v);
    }
}
