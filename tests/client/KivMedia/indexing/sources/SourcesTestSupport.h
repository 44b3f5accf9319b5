#pragma once
// The library of two logins with helpers for the import sources: the maps a
// pass queued, and user settings written straight into a login's file.

#include "../IndexingTestSupport.h"
#include "LogCapture.h"

#include "kiv/store/CUser.h"

#include <fstream>
#include <vector>

class ImportSourceTest : public TwoLoginTest {
protected:
    static std::vector<VectorInfo_s> drain()
    {
        std::vector<VectorInfo_s> maps;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1))
            maps.push_back(map);
        return maps;
    }
    /// The maps that hold key.
    static std::vector<VectorInfo_s> withKey(const std::vector<VectorInfo_s>& maps, const wchar_t* key)
    {
        std::vector<VectorInfo_s> out;
        for (const VectorInfo_s& m : maps)
            if (m.count(key))
                out.push_back(m);
        return out;
    }
    static std::wstring at(const VectorInfo_s& map, const wchar_t* name)
    {
        const auto it = map.find(name);
        return it == map.end() ? L"<absent>" : it->second;
    }
    void setSetting(const std::wstring& login, const std::wstring& name, const std::wstring& value)
    {
        MediaAutoReleaseConnection holder(manager->getConnection(login));
        CUser user(login, L"", L"", L"", L"");
        ASSERT_EQ(user.setSetting(holder, name, value), 0);
    }
    static std::wstring setting(const std::wstring& login, const std::wstring& name)
    {
        return CUser(login, L"", L"", L"", L"").getSettingValue(name);
    }
    static void writeText(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
};
