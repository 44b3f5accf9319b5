#pragma once
// The webcams and TV tuners of the stand-in media library as the pages see
// them: "SearchMedia" answers the webcams and tuners held here, and the
// webcam requests ("AddMedia", "SetMediaAttributes", "DeleteMedia") change
// them, noting what they were sent. Requests come on bus threads.

#include "StubKivMedia.h"

#include "kiv/vek/VUtil.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StandInLibrary {
public:
    struct Medium {
        std::wstring id, name, mediaType, path;
    };

    explicit StandInLibrary(StubKivMedia& stub) : m_stub(stub)
    {
        m_stub.reply(L"SearchMedia", 0, [this](VARIANT& out) { search(out); });
        m_stub.reply(L"AddMedia", 0, [this](VARIANT&) {
            HeldVariant input, list, medium;
            m_stub.lastInput(L"AddMedia", input.v);
            VUtil::GetElement_VARIANT(input.v, 1, list.v);
            VUtil::GetElement_VARIANT(list.v, 0, medium.v);
            const std::wstring name = pair(medium.v, 0), path = pair(medium.v, 1), type = pair(medium.v, 2);
            std::lock_guard<std::mutex> lock(m_lock);
            m_added.push_back(path);
            m_media.push_back({std::to_wstring(++m_lastId), name, type, path});
        });
        m_stub.reply(L"SetMediaAttributes", 0, [this](VARIANT&) {
            HeldVariant input, ids, attributes;
            m_stub.lastInput(L"SetMediaAttributes", input.v);
            VUtil::GetElement_VARIANT(input.v, 1, ids.v);
            VUtil::GetElement_VARIANT(input.v, 2, attributes.v);
            const std::wstring id = VUtil::GetElementStdStr(ids.v, 0);
            std::lock_guard<std::mutex> lock(m_lock);
            for (Medium& medium : m_media)
                if (medium.id == id) {
                    medium.name = pair(attributes.v, 0);
                    medium.path = pair(attributes.v, 1);
                    m_edited.push_back(medium.path);
                }
        });
        m_stub.reply(L"DeleteMedia", 0, [this](VARIANT&) {
            HeldVariant input, ids;
            m_stub.lastInput(L"DeleteMedia", input.v);
            VUtil::GetElement_VARIANT(input.v, 1, ids.v);
            const std::wstring id = VUtil::GetElementStdStr(ids.v, 0);
            std::lock_guard<std::mutex> lock(m_lock);
            m_deleted.push_back(id);
            for (auto it = m_media.begin(); it != m_media.end(); ++it)
                if (it->id == id) {
                    m_media.erase(it);
                    break;
                }
        });
    }

    void add(Medium medium)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_media.push_back(std::move(medium));
    }
    /// The paths "AddMedia" and "SetMediaAttributes" were sent, the ids "DeleteMedia" was.
    std::vector<std::wstring> added() { return locked(m_added); }
    std::vector<std::wstring> edited() { return locked(m_edited); }
    std::vector<std::wstring> deleted() { return locked(m_deleted); }

private:
    std::vector<std::wstring> locked(const std::vector<std::wstring>& values)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return values;
    }
    /// The second text of pair index of a list of [name, value] pairs; empty when missing.
    static std::wstring pair(const VARIANT& pairs, long index)
    {
        if (VUtil::GetArrayLengthEmpty(pairs) <= index)
            return std::wstring();
        HeldVariant one;
        VUtil::GetElement_VARIANT(pairs, static_cast<LONG>(index), one.v);
        if (VUtil::GetArrayLengthEmpty(one.v) < 2)
            return std::wstring();
        return VUtil::GetElementStdStr(one.v, 1);
    }
    /// The media whose type starts with the one the query names; the fields
    /// in the order the query lists them.
    void search(VARIANT& out)
    {
        HeldVariant input;
        m_stub.lastInput(L"SearchMedia", input.v);
        const std::wstring query = VUtil::GetElementStdStr(input.v, 1);
        const std::wstring fields = VUtil::GetElementStdStr(input.v, 2);
        const bool webcams = query.find(L"tv.webcam") != std::wstring::npos;
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::vector<std::wstring>> items;
        for (const Medium& medium : m_media) {
            if (query.find(L"\"" + medium.mediaType + L"\"") == std::wstring::npos &&
                !(webcams && medium.mediaType.rfind(L"tv.webcam", 0) == 0))
                continue;
            if (webcams)
                items.push_back({medium.id, medium.name, medium.mediaType, medium.path});
            else
                items.push_back({medium.name, medium.path, medium.mediaType}); // read by field, no id
        }
        const int count = static_cast<int>(items.size());
        if (webcams)
            StubKivMedia::searchAnswer(out, count, {L"title", L"mediaType", L"path"}, items);
        else if (fields.find(L"path") != std::wstring::npos)
            StubKivMedia::searchAnswer(out, count, {L"title", L"path", L"mediaType"}, items);
        else
            StubKivMedia::searchAnswer(out, 0, {L"pvrState"}, {});
    }

    StubKivMedia& m_stub;
    std::mutex m_lock;
    std::vector<Medium> m_media;
    std::vector<std::wstring> m_added, m_edited, m_deleted;
    int m_lastId{100};
};
