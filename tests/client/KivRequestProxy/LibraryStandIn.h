/*
 * Two satellites answer requests on the bus with data that a test controls. A request arrives at
 * the handler registered under its service name in DeclareServices, and the handler builds its
 * answer in the caller's VARIANT and returns the code. The library one reads plain public maps
 * without a lock, so a test changes them only between requests. The sleeper ones share a Meeting,
 * through which they find out how many of their requests overlap. Both classes disconnect in their
 * own destructors, while the members their handlers use still exist.
 */
#pragma once
// A small stand-in of the media library's satellite "KivMediaV2" as the
// request proxy meets it: accounts, root folders, extension lists and the
// paths of library media, all from fixture tables filled before Connect.

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

class LibraryStandIn : public VekSatellite {
public:
    /// login -> root folders.
    std::map<std::wstring, std::vector<std::wstring>> roots;
    /// media type -> extensions.
    std::map<std::wstring, std::vector<std::wstring>> extensions;
    /// library medium id -> path (unknown ids answer an empty element).
    std::map<std::wstring, std::wstring> media;

    // Left to the base destructor, this would come after the maps are gone, and a late request
    // could still read them.
    ~LibraryStandIn() override { Disconnect(); }

    // One row of three per login, in the sorted order of the map: the name at 0, a fixed text at
    // 2, and element 1 left empty.
    int listAccounts(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        HeldVariant list;
        VUtil::CreateVariantArray(list.v, static_cast<LONG>(roots.size()));
        LONG i = 0;
        for (const auto& account : roots) {
            HeldVariant row;
            VUtil::CreateVariantArray(row.v, 3);
            VUtil::PutElement_wstring(row.v, 0, account.first);
            VUtil::PutElement_wstring(row.v, 2, L"secret");
            VUtil::PutElement_VARIANT(list.v, i++, row.v);
        }
        give(out, list);
        return 0;
    }
    // An unknown login and a login without folders look the same to the caller: code 0 with the
    // answer left as it came in. A test can therefore withdraw access by clearing the list.
    int rootFolders(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const auto found = roots.find(VUtil::GetElementWString(in, 0));
        if (found == roots.end() || found->second.empty())
            return 0;
        HeldVariant pairs;
        VUtil::CreateVariantArray(pairs.v, static_cast<LONG>(found->second.size()));
        for (std::size_t i = 0; i < found->second.size(); ++i)
            VUtil::PutPair(pairs.v, static_cast<LONG>(i), found->second[i], L"1/root");
        give(out, pairs);
        return 0;
    }
    // The media type is element 1 of the request. The index operator adds an empty list for an
    // unknown type, so that caller gets an empty array and not an error.
    int extensionList(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const std::vector<std::wstring>& list = extensions[VUtil::GetElementWString(in, 1)];
        HeldVariant texts;
        VUtil::CreateVariantArray(texts.v, static_cast<LONG>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i)
            VUtil::PutElement_wstring(texts.v, static_cast<LONG>(i), list[i]);
        give(out, texts);
        return 0;
    }
    // The ids are an array in element 1. The answer has the same length and order, so with ids 11
    // and 99 and only 11 known, element 0 holds the pairs and element 1 stays empty.
    int mediumList(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant ids, answer;
        VUtil::GetElement_VARIANT(in, 1, ids.v);
        const LONG count = VUtil::GetArrayLength(ids.v);
        VUtil::CreateVariantArray(answer.v, count);
        for (LONG i = 0; i < count; ++i) {
            const auto found = media.find(VUtil::GetElementWString(ids.v, i));
            if (found == media.end())
                continue;
            HeldVariant pairs;
            VUtil::CreateVariantArray(pairs.v, 2);
            VUtil::PutPair(pairs.v, 0, L"Name", L"x");
            VUtil::PutPair(pairs.v, 1, L"path", found->second);
            VUtil::PutElement_VARIANT(answer.v, i, pairs.v);
        }
        give(out, answer);
        return 0;
    }

protected:
    void DeclareServices() override
    {
        using Member = VekSatelliteDelegateMember<LibraryStandIn>;
        AddService(L"ListAccountInfo", L"", new Member(this, &LibraryStandIn::listAccounts));
        AddService(L"GetRootFolders", L"", new Member(this, &LibraryStandIn::rootFolders));
        AddService(L"GetExtensions", L"", new Member(this, &LibraryStandIn::extensionList));
        AddService(L"GetMediumListInfoFromId", L"", new Member(this, &LibraryStandIn::mediumList));
    }

private:
    // Moves the value out without a deep copy: what the answer held is released, the struct is
    // copied, and the source is reset so that only one VARIANT refers to the data.
    static void give(VARIANT* out, HeldVariant& value)
    {
        VariantClear(out);
        *out = value.v;
        VariantInit(&value.v);
    }
};

/// A satellite whose "Sleep" waits until `expected` Sleep requests run at
/// once (at most 5 s), counts the most seen together and answers its own
/// name with code 7.
class SleeperStandIn : public VekSatellite {
public:
    // Must outlive the satellites, which keep a reference to it. The lock guards the counters, and
    // most is the highest value running has reached.
    struct Meeting {
        std::mutex lock;
        std::condition_variable changed;
        int running{0}, most{0}, expected{3};
    };
    explicit SleeperStandIn(Meeting& meeting) : m_meeting(meeting) {}
    ~SleeperStandIn() override { Disconnect(); }
    int sleep(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        {
            std::unique_lock<std::mutex> guard(m_meeting.lock);
            // Counted before the wait, so three overlapping requests raise most to 1, 2 and 3. The
            // notification makes those already waiting look at the count again.
            m_meeting.most = std::max(m_meeting.most, ++m_meeting.running);
            m_meeting.changed.notify_all();
            // Waiting gives up the lock, which lets the other requests in. If requests run one
            // after another, each gives up after 5 s and most stays at 1, so a test sees a wrong
            // count and not a hang.
            m_meeting.changed.wait_for(guard, std::chrono::seconds(5),
                                       [this] { return m_meeting.running >= m_meeting.expected; });
        }
        // Keeps running high while the others wake up. If the first one left at once, the count
        // could fall to 2 before a waiter checked it, and that waiter would sit out its time
        // limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> guard(m_meeting.lock);
            --m_meeting.running;
        }
        VariantClear(out);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(getSatelliteName());
        // A code other than 0 lets a test tell that each satellite's own code is carried through a
        // grouped request.
        return 7;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"Sleep", L"", new VekSatelliteDelegateMember<SleeperStandIn>(this, &SleeperStandIn::sleep));
    }

private:
    Meeting& m_meeting;
};
