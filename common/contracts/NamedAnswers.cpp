#include "kiv/contracts/NamedAnswers.h"

#include "kiv/contracts/GetMediumInfoFromId.h"
#include "kiv/contracts/GetMediumListInfoFromId.h"
#include "kiv/contracts/GetStreamUrl.h"
#include "kiv/contracts/ListAccountInfo.h"
#include "kiv/contracts/SearchMedia.h"
#include "kiv/contracts/StartStreamFromId.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <iterator>
#include <vector>

namespace kiv::contracts {

namespace {

/// A text as JSON, written by the reader's own mapping.
std::string textJson(const std::wstring& text, const JsonOfValue& json)
{
    HeldVariant value;
    value.v.vt = VT_BSTR;
    value.v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return json(value.v);
}

/// {"name":value,...} of fields already written as JSON.
std::string object(const std::vector<std::pair<std::wstring, std::string>>& fields, const JsonOfValue& json)
{
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        if (out.size() > 1)
            out += ",";
        out += textJson(name, json) + ":" + value;
    }
    return out + "}";
}

std::string pairsJson(const MediumInfoAnswer::Pairs& pairs, const JsonOfValue& json)
{
    // A name may stand more than once: the pairs stay a list.
    std::string out = "[";
    for (const auto& [name, value] : pairs) {
        if (out.size() > 1)
            out += ",";
        out += object({{L"name", textJson(name, json)}, {L"value", textJson(value, json)}}, json);
    }
    return out + "]";
}

std::string searchMedia(VARIANT& wire, const JsonOfValue& json)
{
    SearchMediaAnswer answer;
    decode(wire, answer);
    // Each item is written as an object keyed by the field names answered;
    // a value past the names keeps its position as its key.
    std::vector<std::wstring> names;
    const VARIANT& fieldNames = answer.fieldNames.get();
    for (LONG i = 0, n = VUtil::GetArrayLengthEmpty(fieldNames); i < n; ++i)
        names.push_back(VUtil::GetElementWString(fieldNames, i));
    std::string items = "[";
    const VARIANT& rows = answer.items.get();
    for (LONG i = 0, n = VUtil::GetArrayLengthEmpty(rows); i < n; ++i) {
        HeldVariant row;
        VUtil::GetElement_VARIANT(rows, i, row.v);
        if (i)
            items += ",";
        if (row.v.vt != (VT_ARRAY | VT_VARIANT)) {
            items += json(row.v);
            continue;
        }
        std::vector<std::pair<std::wstring, std::string>> values;
        for (LONG j = 0, m = VUtil::GetArrayLength(row.v); j < m; ++j) {
            HeldVariant value;
            VUtil::GetElement_VARIANT(row.v, j, value.v);
            values.emplace_back(static_cast<std::size_t>(j) < names.size() ? names[static_cast<std::size_t>(j)]
                                                                            : std::to_wstring(j),
                                json(value.v));
        }
        items += object(values, json);
    }
    items += "]";
    return object({{L"itemTotal", std::to_string(answer.itemTotal)},
                   {L"groupTotal", answer.groupTotal ? std::to_string(*answer.groupTotal) : "null"},
                   {L"groups", json(answer.groups.get())},
                   {L"fieldNames", json(fieldNames)},
                   {L"items", items},
                   {L"indexingState", std::to_string(answer.indexingState)},
                   {L"monitoringOff", std::to_string(answer.monitoringOff)}},
                  json);
}

std::string listAccountInfo(VARIANT& wire, const JsonOfValue& json)
{
    ListAccountInfoAnswer answer;
    decode(wire, answer);
    AccountInfoAnswer::wipe(wire);
    std::string accounts = "[";
    for (const AccountInfoAnswer::Account& account : answer.accounts) {
        if (accounts.size() > 1)
            accounts += ",";
        accounts += object({{L"login", textJson(account.login, json)},
                            {L"windowsLogin", textJson(account.windowsLogin, json)},
                            {L"password", textJson(account.password, json)}},
                           json);
    }
    return object({{L"accounts", accounts + "]"}}, json);
}

std::string mediumInfo(VARIANT& wire, const JsonOfValue& json)
{
    GetMediumInfoFromIdAnswer answer;
    decode(wire, answer);
    return object({{L"pairs", pairsJson(answer.pairs, json)}}, json);
}

std::string mediumListInfo(VARIANT& wire, const JsonOfValue& json)
{
    GetMediumListInfoFromIdAnswer answer;
    decode(wire, answer);
    std::string media = "[";
    for (const auto& medium : answer.media) {
        if (media.size() > 1)
            media += ",";
        media += medium ? object({{L"pairs", pairsJson(*medium, json)}}, json) : "null";
    }
    return object({{L"media", media + "]"}}, json);
}

std::string streamUrls(VARIANT& wire, const JsonOfValue& json)
{
    GetStreamUrlAnswer answer;
    decode(wire, static_cast<std::size_t>(VUtil::GetArrayLengthEmpty(wire)), answer);
    std::string streams = "[";
    for (const GetStreamUrlAnswer::Stream& stream : answer.streams) {
        if (streams.size() > 1)
            streams += ",";
        streams += object({{L"url", textJson(stream.url, json)}, {L"kbps", std::to_string(stream.kbps)}}, json);
    }
    return object({{L"streams", streams + "]"}}, json);
}

std::string startedStream(VARIANT& wire, const JsonOfValue& json)
{
    StartStreamFromIdAnswer answer;
    decode(wire, answer);
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return object({{L"host", textJson(answer.host, json)},
                   {L"port", std::to_string(answer.port)},
                   {L"engineNumber", std::to_string(answer.engineNumber)},
                   {L"durationMs", std::to_string(answer.durationMs)},
                   {L"seekable", flag(answer.seekable)},
                   {L"singleInstance", flag(answer.singleInstance)},
                   {L"skipsDecoding", flag(answer.skipsDecoding)},
                   {L"extraQuery", textJson(answer.extraQuery, json)},
                   {L"streamSettings", json(answer.streamSettings.get())}},
                  json);
}

// Every contract with a named form has one row here: a contract added to
// this library adds its service's name and a printer that decodes the answer
// with the contract and writes its fields under the struct's names (the
// helpers above write texts, objects and pair lists).
const NamedAnswerPrinter kPrinters[] = {
    {L"SearchMedia", &searchMedia},
    {L"ListAccountInfo", &listAccountInfo},
    {L"GetMediumInfoFromId", &mediumInfo},
    {L"GetMediumListInfoFromId", &mediumListInfo},
    {L"GetStreamURL", &streamUrls},
    {L"StartStreamFromId", &startedStream},
};

} // namespace

const NamedAnswerPrinter* namedAnswerPrinter(const std::wstring& service)
{
    for (const NamedAnswerPrinter& printer : kPrinters)
        if (service == printer.service)
            return &printer;
    return nullptr;
}

} // namespace kiv::contracts
