// libFuzzer target: the library's satellite dispatching a random VARIANT
// tree to one of its declared services, chosen by the first byte, on a
// built library that holds a few media, with a logger that formats every
// line. Whatever the tree, a request must end with a return code: no crash,
// no out-of-bounds read, no undefined behaviour, nothing left growing.

#include "FormattingFuzzLog.h"
#include "VariantFuzzReader.h"

#include "kiv/service/CVekCtl.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Dispatcher : public CVekCtl {
public:
    using CVekCtl::CVekCtl;
    void declare() { DeclareServices(); }
    int call(const wchar_t* service, const VARIANT& in, VARIANT* out)
    {
        int code = 0;
        OnServiceRequested(0, L"Fuzzer", service, in, out, &code);
        return code;
    }
};

struct Library {
    std::shared_ptr<FormattingLog> log = std::make_shared<FormattingLog>();
    std::unique_ptr<CKivMediaApp> app;
    std::shared_ptr<CKivMediaDBManager> manager;
    std::unique_ptr<Dispatcher> satellite;

    Library()
    {
        char root[] = "/tmp/kiv-satellite-fuzz-XXXXXX";
        if (!mkdtemp(root)) std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        setModuleLogger(log);
        app = std::make_unique<CKivMediaApp>();
        manager = std::make_shared<CKivMediaDBManager>(app.get(), std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2");
        app->setDBManager(manager);
        if (app->buildDBScheme(L"alice") != S_OK) std::abort();
        {
            MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
            holder.connection->Execute(L"INSERT INTO Mediums(MediumID, MediumIDStr, Available) VALUES (1, 'm1', 1), "
                                       L"(2, 'm2', 1);");
            CMedium one(&holder, std::wstring(L"m1"));
            one.setPropertyValue(L"path", L"/nowhere/a.mp3");
            one.setPropertyValue(L"mediaType", L"audio.file");
            one.setPropertyValue(L"genre", L"Rock");
            one.setPropertyValue(L"tags", L"loud");
            CMedium two(&holder, std::wstring(L"m2"));
            two.setPropertyValue(L"mediaType", L"playlist");
            holder.connection->Execute(L"INSERT INTO PlaylistMap(PlaylistID, MediumID, Position) VALUES (2, 1, 0);");
            holder.connection->Execute(L"INSERT INTO ShareUsers(PersonPublicKey, ContactEmail) VALUES ('key1', 'x');");
        }
        app->loadShareUsers(L"alice");
        app->setStarted(true);
        satellite = std::make_unique<Dispatcher>(app.get());
        satellite->declare();
    }
};

using Kind = VariantFuzzReader::Kind;
/// The input's VARIANT tree: media names, properties and users.
const VariantFuzzReader::Layout kTree{
    {Kind::Empty, Kind::Int32, Kind::Text, Kind::Bool, Kind::ByteDouble, Kind::Array, Kind::Array, Kind::WordArray,
     Kind::LongArray, Kind::Null},
    {L"alice", L"", L"m1", L"m2#0", L"m2-7", L"TC12", L"TC1.2", L"F*x", L"tags", L"genre", L"path", L"Rock", L"key1",
     L"nobody", L"q", L"title"},
    /* arrayLength */ 9, /* maxDepth */ 4};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    if (size == 0) return 0;
    std::size_t count = 0;
    const CVekCtl::Service* services = CVekCtl::services(count);
    const CVekCtl::Service& service = services[data[0] % count];
    VariantFuzzReader reader(kTree, data + 1, size - 1);
    HeldVariant in, out;
    reader.read(in.v, 0);
    library.satellite->call(service.name, in.v, &out.v);
    // Counted accesses queue commands that no sink takes here.
    clearPropertyQueue();
    return 0;
}
