#pragma once
// Notes, in order, every root-folder request that reaches the stand-in media
// library, and makes "GetRootFolders" answer the folders of the type asked.

#include "StubKivMedia.h"

#include "kiv/vek/VUtil.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LibraryRecorder {
public:
    using Folders = std::map<std::wstring, std::vector<std::wstring>>;

    explicit LibraryRecorder(StubKivMedia& stub) : m_stub(stub) {}

    /// From now on service answers code and each request is noted as
    /// "Service login [folders] [types]".
    void record(const std::wstring& service, int code)
    {
        m_stub.reply(service, code, [this, service](VARIANT&) {
            HeldVariant input, folders, types;
            m_stub.lastInput(service, input.v);
            VUtil::GetElement_VARIANT(input.v, 1, folders.v);
            VUtil::GetElement_VARIANT(input.v, 2, types.v);
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(service + L" " + VUtil::GetElementStdStr(input.v, 0) + L" " + joined(folders.v) + L" " +
                                 joined(types.v));
        });
    }
    /// "GetRootFolders" answers the folders listed for the type asked.
    void library(Folders folders)
    {
        auto held = std::make_shared<Folders>(std::move(folders));
        m_stub.reply(L"GetRootFolders", 0, [this, held](VARIANT& out) {
            HeldVariant input;
            m_stub.lastInput(L"GetRootFolders", input.v);
            std::vector<std::vector<std::wstring>> rows;
            for (const std::wstring& path : (*held)[VUtil::GetElementStdStr(input.v, 1)])
                rows.push_back({path, L"1" + path});
            StubKivMedia::rows(out, rows);
        });
    }
    std::vector<std::wstring> requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.clear();
    }

private:
    static std::wstring joined(const VARIANT& array)
    {
        std::wstring text = L"[";
        const long count = VUtil::GetArrayLength(array);
        for (long i = 0; i < count; ++i)
            text += (i ? L"," : L"") + VUtil::GetElementStdStr(array, i);
        return text + L"]";
    }

    StubKivMedia& m_stub;
    std::mutex m_lock;
    std::vector<std::wstring> m_requests;
};
