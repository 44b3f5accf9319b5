// The application's look-ups for media sources and the streaming service:
// the media one source put into the library, and what the streaming service
// tells about a stream URL or its capture devices.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <cwchar>
#include <map>
#include <memory>
#include <vector>

namespace {

/// A filter name may only name a property: anything else could add
/// conditions of its own to the query text.
bool isPropertyName(const std::wstring& name)
{
    if (name.empty()) return false;
    for (wchar_t c : name) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'_' || c == L'.';
        if (!ok) return false;
    }
    return true;
}

/// A value between double quotes of the query language, read back as given.
std::wstring quoted(const std::wstring& value)
{
    return L"\"" + std::wstring(escapeBackslashes(CStdStr<wchar_t>(value))) + L"\"";
}

/// A value of the answer: the text, or an array of texts for several values.
void putValues(VARIANT& row, LONG index, const std::vector<std::wstring>& values, bool firstOnly)
{
    if (values.empty()) return;
    if (values.size() == 1 || firstOnly) {
        VUtil::PutElement_wstring(row, index, values.front());
        return;
    }
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), values[i]);
    VUtil::PutElement_VARIANT(row, index, list.v);
}

/// The one destination's reply of a request sent to "Any": the bus answers
/// one result per destination; a bare result is taken as it is.
void replyOf(const VARIANT& out, VARIANT& reply)
{
    if (out.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(out) > 0) {
        HeldVariant first;
        VUtil::GetElement_VARIANT(out, 0, first.v);
        if (first.v.vt & VT_ARRAY) {
            HeldVariant inner;
            // A per-destination list holds answers (a code or pairs in each);
            // an answer's first pair begins with its name.
            if (VUtil::GetArrayLengthEmpty(first.v) > 0) VUtil::GetElement_VARIANT(first.v, 0, inner.v);
            if ((inner.v.vt & VT_ARRAY) || inner.v.vt == VT_I4) {
                VariantCopy(&reply, &first.v);
                return;
            }
        }
    }
    VariantCopy(&reply, &out);
}

/// A request whose answer nobody reads: its failure and a non-zero code are logged.
void detectDevices(CKivMediaApp& app, const wchar_t* service, const VARIANT& in, const wchar_t* failure,
                   const wchar_t* unexpected)
{
    HeldVariant out, code;
    const HRESULT sent = app.vekRequest(L"KivStreamer", service, in, &out.v, VEK_REPLYLIMIT, &code.v);
    if (sent != 0) {
        logError(failure, static_cast<int>(sent));
        return;
    }
    try {
        VUtil::CheckSingleRetcode(code.v, service);
    } catch (const VekException& e) {
        logWarn(unexpected, e.getMessage());
    }
}

} // namespace

int32_t CKivMediaApp::GetMediaFromSource(const std::wstring& source, const std::wstring& login,
                                         const std::wstring& filterName, const std::wstring& filterValue,
                                         const std::vector<std::wstring>& extraFields, VARIANT* out)
{
    logInfo(L"- GetMediaFromSource : source %ls", source.c_str());
    if (!filterName.empty() && !isPropertyName(filterName)) throw VekInvalidParameterException(L"");
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder) throw VekAccessDeniedException();
    if (!CUser(login, L"", L"", L"", L"").getSettingValue(L"FullScan").empty()) {
        logInfo(L"CKivMediaApp::GetMediaFromSource : full scan requested !!");
        return 0;
    }
    VariantClear(out);
    std::wstring query = L"source==" + quoted(source);
    if (!filterName.empty()) query += L" " + filterName + L"=" + quoted(filterValue);
    // The fields of a row: path, lastModified, kivMediumId, then the caller's others.
    std::vector<std::wstring> fields{L"path", L"lastModified", L"kivMediumId"};
    for (const std::wstring& field : extraFields)
        if (field != L"path" && field != L"lastModified" && field != L"kivMediumId") fields.push_back(field);

    std::unique_ptr<CBinaryTree> tree;
    std::wstring selection;
    if (CKivSearchAPI().parse(tree, query) != 0 ||
        CBinaryTree::getOptQuery(tree.get(), holder.get(), selection, {}, L"", L"", 0, L"") < 0 || selection.empty())
        return 0;

    // Per medium in id order, the values of each asked name in row order.
    std::vector<std::pair<std::wstring, std::map<std::wstring, std::vector<std::wstring>>>> media;
    try {
        std::wstring sql = L"SELECT m.MediumIDStr, pn.Text, pv.Text FROM Mediums AS m "
                           L"LEFT JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID "
                           L"LEFT JOIN Property AS p ON p.PropID=mpm.PropID "
                           L"LEFT JOIN PropName AS pn ON pn.PropNameID=p.PropNameID "
                           L"LEFT JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
                           L"WHERE m.MediumID IN (SELECT DBMediumID FROM (" +
                           selection + L")) ORDER BY m.MediumID, mpm.rowid";
        DBStatement statement = holder->connection->GetStatement(sql);
        while (statement.Step()) {
            const std::wstring id = statement.ColumnText(0);
            if (media.empty() || media.back().first != id) media.push_back({id, {}});
            media.back().second[statement.ColumnText(1)].push_back(statement.ColumnText(2));
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logWarn(L"GetMediaFromSource : threw exception %ls", e.getMessage().c_str());
        return 0;
    }
    if (media.empty()) return 0;

    HeldVariant answer;
    VUtil::CreateArray(answer.v, VT_VARIANT, static_cast<LONG>(media.size()));
    LONG next = 0;
    for (auto& [id, values] : media) {
        try {
            values[L"kivMediumId"] = {id};
            HeldVariant row;
            VUtil::CreateArray(row.v, VT_VARIANT, static_cast<LONG>(fields.size()));
            for (std::size_t i = 0; i < fields.size(); ++i) {
                auto found = values.find(fields[i]);
                if (found != values.end()) putValues(row.v, static_cast<LONG>(i), found->second, i < 3);
            }
            VUtil::PutElement_VARIANT(answer.v, next++, row.v);
        } catch (const VekException& e) {
            logWarn(L"GetMediaFromSource : threw exception %ls", e.getMessage());
        }
    }
    VariantClear(out);
    *out = answer.v;
    VariantInit(&answer.v);
    return 0;
}

int32_t CKivMediaApp::getUrlStreamInfo(const VARIANT& input, UrlStreamInfo& info)
{
    HeldVariant out, codes;
    const HRESULT sent = vekRequest(L"Any", L"GetUrlStreamInfo", input, &out.v, VEK_NOFLAGS, &codes.v);
    if (sent != 0) {
        logError(L"GetUrlStreamInfo request failed : %X", static_cast<unsigned>(sent));
        return sent;
    }
    try {
        LONG code = 0;
        if (codes.v.vt & VT_ARRAY) VUtil::GetElement_I4(codes.v, 0, code);
        if (code != 0) return sent;
        HeldVariant reply;
        replyOf(out.v, reply.v);
        VUtil::checkType(reply.v, VT_ARRAY | VT_VARIANT, L"GetUrlStreamInfo");
        // Read into a copy: a malformed answer leaves the caller's texts as they were.
        UrlStreamInfo read = info;
        const std::pair<const wchar_t*, std::wstring*> numbers[] = {
            {L"x", &read.x},         {L"y", &read.y},          {L"bitrate", &read.bitrate}, {L"duration", &read.duration},
            {L"seekable", &read.seekable}, {L"isvbr", &read.isvbr}, {L"isdrm", &read.isdrm}};
        const std::pair<const wchar_t*, std::wstring*> words[] = {
            {L"Format", &read.format}, {L"vcodec", &read.vcodec}, {L"acodec", &read.acodec}};
        const LONG n = VUtil::GetArrayLength(reply.v);
        for (LONG i = 0; i < n; ++i) {
            HeldVariant pair;
            VUtil::GetElement_VARIANT(reply.v, i, pair.v);
            // The streaming service may put its return code in front of the pairs.
            if (i == 0 && pair.v.vt == VT_I4) {
                if (pair.v.lVal != 0) return sent;
                continue;
            }
            VUtil::checkType(pair.v, VT_ARRAY | VT_VARIANT, L"GetUrlStreamInfo");
            const std::wstring name = VUtil::GetElementWString(pair.v, 0);
            HeldVariant value;
            VUtil::GetElement_VARIANT(pair.v, 1, value.v);
            bool known = false;
            for (const auto& [key, target] : numbers) {
                if (wcscasecmp(name.c_str(), key) != 0) continue;
                VUtil::checkType(value.v, VT_I4, L"GetUrlStreamInfo");
                *target = std::to_wstring(value.v.lVal);
                known = true;
            }
            for (const auto& [key, target] : words) {
                if (known || wcscasecmp(name.c_str(), key) != 0) continue;
                *target = VUtil::GetElementWString(pair.v, 1);
            }
        }
        info = read;
    } catch (const VekException& e) {
        logError(L"GetUrlStreamInfo threw exception : %ls", e.getMessage());
        return E_INVALIDARG;
    }
    return 0;
}

void CKivMediaApp::detectTuners()
{
    HeldVariant in;
    detectDevices(*this, L"DetectTVTuners", in.v,
                  L"[CKivMediaApp::detectTuners] Vek error trying to execute\t\t\t\t\t\t\t DetectTVTuners request: %d",
                  L"[CKivMediaApp::detectTuners] Unexpected error: %ls");
}

void CKivMediaApp::detectWebcams(const std::wstring& login)
{
    HeldVariant in;
    VUtil::CreateArray(in.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(in.v, 0, login);
    detectDevices(*this, L"DetectWebcams", in.v,
                  L"[CKivMediaApp::detectWebcams] Vek error trying to execute\t\t\t\t\t\t\t detectWebcams request: %d",
                  L"[CKivMediaApp::detectDevices] Unexpected error: %ls");
}
