#pragma once
// The parts of a running system that the account wizard's last page talks
// to, as stand-ins on the test's bus: the media library (whose indexing is
// done at the first look after it started), the stream proxy, the service
// link (a fast computer) and the streaming service.

#include "StubKivMedia.h"

#include "kiv/vek/VUtil.h"

#include <string>

struct SystemPeers {
    /// Connects every stand-in; false (and which one) when one cannot.
    bool connect(std::string& failed)
    {
        const struct {
            StubKivMedia* stub;
            const wchar_t* name;
        } peers[] = {{&media, L"KivMediaV2"}, {&proxy, L"KivStreamProxy"}, {&serviceLink, L"VekClient"}, {&streamer, L"KivStreamer"}};
        for (const auto& peer : peers)
            if (peer.stub->Connect(L"127.0.0.1", peer.name) != 0) {
                failed = QString::fromWCharArray(peer.name).toStdString();
                return false;
            }
        serviceLink.reply(L"GetPerformanceIndex", 0, performance(9.0));
        media.reply(L"GetIndexingState", 0, [this](VARIANT& out) {
            VUtil::CreateArray(out, VT_VARIANT, 4);
            VUtil::PutElement_wstring(out, 0, media.calls(L"StartIndexing") > 0 ? L"DONE" : L"INDEXING");
            VUtil::PutElement_long(out, 1, 2);
            VUtil::PutElement_long(out, 2, 2);
            VUtil::PutElement_wstring(out, 3, L"");
        });
        return true;
    }
    void disconnect()
    {
        for (StubKivMedia* stub : {&streamer, &serviceLink, &proxy, &media})
            stub->Disconnect();
    }
    /// The library's account, folder and indexing requests, in order.
    std::vector<std::wstring> libraryCalls()
    {
        std::vector<std::wstring> order;
        for (const std::wstring& call : media.history())
            if (call == L"AddUserAccount" || call == L"AddRootFolder" || call == L"StartIndexing")
                order.push_back(call);
        return order;
    }
    /// A performance index answer.
    static StubKivMedia::Filler performance(double value)
    {
        return [value](VARIANT& out) {
            VUtil::CreateVariantArray(out, 1);
            VUtil::PutElement_double(out, 0, value);
        };
    }

    StubKivMedia media;
    StubKivMedia proxy{{L"CheckStreaming"}};
    StubKivMedia serviceLink{{L"GetPerformanceIndex"}};
    StubKivMedia streamer{{L"DetectWebcams"}};
};
