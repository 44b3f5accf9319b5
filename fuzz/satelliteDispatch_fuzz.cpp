// libFuzzer target: the library's satellite dispatching a random VARIANT
// tree to one of its declared services, chosen by the first byte, on a
// built library that holds a few media, with a logger that formats every
// line. Whatever the tree, a request must end with a return code: no crash,
// no out-of-bounds read, no undefined behaviour, nothing left growing.

#include "kiv/service/CVekCtl.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

namespace {

/// Formats every line (so a wrong format argument shows) and keeps none.
class FormattingLog : public CBBLog {
public:
    FormattingLog() : CBBLog(L"fuzz.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int) override
    {
        wchar_t buffer[4096];
        std::vswprintf(buffer, 4096, format, args);
    }
};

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
    std::unique_ptr<CKivMediaDBManager> manager;
    std::unique_ptr<Dispatcher> satellite;

    Library()
    {
        char root[] = "/tmp/kiv-satellite-fuzz-XXXXXX";
        if (!mkdtemp(root)) std::abort();
        setenv("KIV_ROOT", root, 1);
        setenv("HOME", root, 1);
        setModuleLogger(log);
        app = std::make_unique<CKivMediaApp>();
        manager = std::make_unique<CKivMediaDBManager>(app.get(), std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2");
        setKivMediaDBManager(manager.get());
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

const wchar_t* const kWords[] = {L"alice", L"", L"m1", L"m2#0", L"m2-7", L"TC12", L"TC1.2", L"F*x", L"tags",
                                 L"genre", L"path", L"Rock", L"key1", L"nobody", L"q", L"title"};

/// Reads the input as a VARIANT tree.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    void read(VARIANT& out, int depth)
    {
        VariantInit(&out);
        const uint8_t kind = byte() % 10;
        switch (kind) {
        case 0: break;
        case 1:
            out.vt = VT_I4;
            out.lVal = static_cast<LONG>(byte() | byte() << 8 | byte() << 16 | static_cast<uint32_t>(byte()) << 24);
            break;
        case 2: {
            const uint8_t n = byte();
            std::wstring text;
            if (n & 0x80) {
                text = kWords[n % (sizeof kWords / sizeof kWords[0])];
            } else {
                for (uint8_t i = 0; i < (n & 0x3f) && m_pos < m_size; ++i) text += static_cast<wchar_t>(byte() | byte() << 8);
            }
            out.vt = VT_BSTR;
            out.bstrVal = SysAllocString(text.c_str());
            break;
        }
        case 3:
            out.vt = VT_BOOL;
            out.boolVal = byte() & 1 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case 4:
            out.vt = VT_R8;
            out.dblVal = static_cast<double>(byte());
            break;
        case 5:
        case 6: {
            if (depth > 4) break;
            const LONG n = byte() % 9;
            VUtil::CreateArray(out, VT_VARIANT, n);
            for (LONG i = 0; i < n; ++i) {
                HeldVariant element;
                read(element.v, depth + 1);
                VUtil::PutElement_VARIANT(out, i, element.v);
            }
            break;
        }
        case 7: {
            const LONG n = byte() % 4;
            VUtil::CreateArray(out, VT_BSTR, n);
            for (LONG i = 0; i < n; ++i) VUtil::PutElement_wstring(out, i, kWords[byte() % (sizeof kWords / sizeof kWords[0])]);
            break;
        }
        case 8: {
            const LONG n = byte() % 4;
            VUtil::CreateArray(out, VT_I4, n);
            for (LONG i = 0; i < n; ++i) VUtil::PutElement_long(out, i, static_cast<int8_t>(byte()));
            break;
        }
        default:
            out.vt = VT_NULL;
            break;
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos{0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    if (size == 0) return 0;
    std::size_t count = 0;
    const CVekCtl::Service* services = CVekCtl::services(count);
    const CVekCtl::Service& service = services[data[0] % count];
    Reader reader(data + 1, size - 1);
    HeldVariant in, out;
    reader.read(in.v, 0);
    library.satellite->call(service.name, in.v, &out.v);
    // Counted accesses queue commands that no sink takes here.
    clearPropertyQueue();
    return 0;
}
