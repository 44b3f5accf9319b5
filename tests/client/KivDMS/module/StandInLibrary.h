#pragma once
// Stand-ins of the media library and the stream proxy on the bus for the
// module's scripts and benchmarks: a library of generated media that answers
// SearchMedia with the media whose type the query names (all when it names
// none), and a proxy that answers GetStreamURL with one stream per asked id.

#include "kiv/contracts/GetStreamUrl.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "StubServices.h"

#include <string>
#include <vector>

namespace dmsstandin {

struct Medium {
    std::wstring id;
    std::wstring type; // audio, video or photo
};

inline void searchAnswer(StubServices& library, const std::vector<Medium>& media, VARIANT& out)
{
    HeldVariant input;
    library.input(L"SearchMedia", input.v);
    const std::wstring q = VUtil::GetElementWString(input.v, 1);
    bool named = false;
    for (const wchar_t* type : {L"audio", L"video", L"photo"}) named = named || q.find(type) != std::wstring::npos;
    std::vector<const Medium*> found;
    for (const auto& m : media)
        if (!named || q.find(L"mediaType=" + m.type) != std::wstring::npos) found.push_back(&m);
    HeldVariant names, items, groups;
    StubServices::texts(names.v, {L"kivMediumId", L"mediaType", L"title"});
    VUtil::CreateVariantArray(items.v, static_cast<LONG>(found.size()));
    for (size_t i = 0; i < found.size(); ++i) {
        HeldVariant item;
        StubServices::texts(item.v, {found[i]->id, found[i]->type + L".file", L"Title of " + found[i]->id});
        VUtil::PutElement_VARIANT(items.v, static_cast<LONG>(i), item.v);
    }
    VUtil::CreateVariantArray(groups.v, 0);
    VUtil::CreateVariantArray(out, 5);
    VUtil::PutElement_long(out, 0, static_cast<LONG>(found.size()));
    VUtil::PutElement_long(out, 1, 0);
    VUtil::PutElement_VARIANT(out, 2, groups.v);
    VUtil::PutElement_VARIANT(out, 3, names.v);
    VUtil::PutElement_VARIANT(out, 4, items.v);
}

inline void streamAnswer(StubServices& proxy, VARIANT& out)
{
    HeldVariant input;
    proxy.input(L"GetStreamURL", input.v);
    kiv::contracts::GetStreamUrlRequest asked;
    kiv::contracts::decode(input.v, asked);
    const VARIANT& list = asked.listValue();
    const LONG n = VUtil::GetArrayLength(list);
    kiv::contracts::GetStreamUrlAnswer answer;
    for (LONG i = 0; i < n; ++i) {
        HeldVariant entry;
        VUtil::GetElement_VARIANT(list, i, entry.v);
        answer.streams.push_back({L"http://127.0.0.1:8080/stream/" + VUtil::GetElementWString(entry.v, 1), 1000});
    }
    kiv::contracts::encode(answer, out);
}

/// Sets the replies: the account "user1", the searches and the streams.
/// media must outlive the stand-ins.
inline void serve(StubServices& library, StubServices& proxy, const std::vector<Medium>& media)
{
    library.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        HeldVariant account;
        StubServices::texts(account.v, {L"user1", L"user1-win", L"digest"});
        VUtil::CreateVariantArray(out, 1);
        VUtil::PutElement_VARIANT(out, 0, account.v);
    });
    library.reply(L"SearchMedia", 0, [&library, &media](VARIANT& out) { searchAnswer(library, media, out); });
    proxy.reply(L"GetStreamURL", 0, [&proxy](VARIANT& out) { streamAnswer(proxy, out); });
}

} // namespace dmsstandin
