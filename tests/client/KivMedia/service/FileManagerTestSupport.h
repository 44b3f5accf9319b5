#pragma once
// The file manager on a built library: the login "alice" with one audio root
// folder "lib" in the test's root, a folder "outside" that no upload may
// touch, and builders of the upload services' parameter lists.

#include "SatelliteTestSupport.h"

#include "kiv/contracts/StartUpload.h"
#include "kiv/indexing/CMediumManager.h"
#include "kiv/service/CKivFileManager.h"
#include "kiv/store/CUser.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

/// A byte array VARIANT of the text's bytes.
inline void bytesVariant(VARIANT& out, const std::string& bytes)
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_UI1, static_cast<LONG>(bytes.size()));
    if (!bytes.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(out.parray, &data);
        std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(out.parray);
    }
}

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool present(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class FileManagerTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        // An application shut down by an earlier test leaves the indexing's
        // process-wide stop flag raised; a fresh process starts with it down.
        g_Shutdown = false;
        lib = root.path() + "/lib";
        outside = root.path() + "/outside";
        ::mkdir(lib.c_str(), 0755);
        ::mkdir(outside.c_str(), 0755);
        put(outside + "/keep.mp3", "keep");
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CUser user(login, L"", L"", L"", L"");
        std::vector<int64_t> removed;
        ASSERT_EQ(user.addRootPath(*holder, w(lib), L"audio", removed), 0);
        user.addDefaultExtensions(*holder);
        ASSERT_TRUE(holder->connection->CommitTransaction());
        app->clearRootFolderTable();
        files = std::make_unique<CKivFileManager>(app.get());
    }
    void TearDown() override
    {
        files.reset();
        SatelliteTest::TearDown();
    }
    static std::wstring w(const std::string& s) { return kiv::platform::fileNameToWide(s); }

    /// StartUpload's parameters; extra elements (shares, standalone) follow when given.
    void startParams(VARIANT& in, int id, const std::wstring& destination, int kind, int disposition,
                     const std::string& first = std::string(), const VARIANT* pairs = nullptr,
                     const VARIANT* shares = nullptr)
    {
        using kiv::contracts::WireValue;
        kiv::contracts::StartUploadRequest request;
        request.login = login;
        request.uploadId = id;
        request.destination = destination;
        request.kind = kind;
        if (pairs) request.properties = WireValue::copyOf(*pairs);
        request.disposition = disposition;
        HeldVariant bytes;
        bytesVariant(bytes.v, first);
        request.firstBytes = WireValue::takeOver(bytes.v);
        if (shares) request.shares = WireValue::copyOf(*shares);
        kiv::contracts::encode(request, in);
    }
    int start(int id, const std::wstring& destination, int kind, int disposition, const std::string& first = {},
              std::wstring* mediumId = nullptr, const VARIANT* pairs = nullptr)
    {
        HeldVariant in, out;
        startParams(in.v, id, destination, kind, disposition, first, pairs);
        const int result = files->StartUpload(in.v, &out.v);
        if (mediumId) *mediumId = out.v.vt == VT_EMPTY ? std::wstring() : VUtil::GetElementWString(out.v, 0);
        return result;
    }
    int send(int id, const std::string& bytes, int ignored = 0)
    {
        HeldVariant in, data;
        bytesVariant(data.v, bytes);
        VUtil::CreateArray(in.v, VT_VARIANT, 3);
        VUtil::PutElement_long(in.v, 0, id);
        VUtil::PutElement_long(in.v, 1, ignored);
        VUtil::PutElement_VARIANT(in.v, 2, data.v);
        return files->SendData(in.v);
    }
    int stop(int id, int status)
    {
        HeldVariant in;
        VUtil::CreateArray(in.v, VT_VARIANT, 2);
        VUtil::PutElement_long(in.v, 0, id);
        VUtil::PutElement_long(in.v, 1, status);
        return files->StopUpload(in.v);
    }
    /// Media whose "path" is path.
    long long mediaAt(const std::string& path)
    {
        return count(L"SELECT count(*) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
                     L"PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON "
                     L"pv.PropValueID=p.PropValueID WHERE pn.Text='path' AND pv.Text='" + w(path) + L"'");
    }
    /// The value of name of the medium with the id.
    std::string valueOfMedium(const std::wstring& id, const std::string& name)
    {
        const auto rows = rowsOf("SELECT pv.Text FROM Mediums AS m JOIN MediumPropMap AS mpm ON "
                                 "mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS "
                                 "pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
                                 "WHERE m.MediumIDStr='" + kiv::platform::wideToUtf8(id) + "' AND pn.Text='" + name + "'");
        return rows.empty() ? std::string() : rows.front();
    }
    /// The files below outside, as they were at SetUp.
    bool outsideUntouched()
    {
        std::vector<CFileTools*> items;
        CFileTools::listFolder(CFileTools(CStdStr<wchar_t>(w(outside))), items, true, true, true, false, {}, true);
        const bool same = items.size() == 1 && slurp(outside + "/keep.mp3") == "keep";
        for (CFileTools* item : items) delete item;
        return same;
    }

    std::string lib, outside;
    std::unique_ptr<CKivFileManager> files;
};
