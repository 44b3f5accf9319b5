#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivBusCall.h"

#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/contracts/RootFoldersAnswer.h"
#include "kiv/contracts/SearchMedia.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <QObject>

#include <cwctype>
#include <functional>
#include <utility>

namespace {

const wchar_t* const kMedia = L"KivMediaV2";

/// The input list of a request: texts as BSTR, in order.
void makeInput(HeldVariant& input, std::initializer_list<std::wstring> texts)
{
    VUtil::CreateArray(input.v, VT_VARIANT, static_cast<LONG>(texts.size()));
    LONG index = 0;
    for (const std::wstring& text : texts)
        VUtil::PutElement_wstring(input.v, index++, text);
}

/// An array of VARIANTs holding the texts.
void makeTextArray(HeldVariant& array, const std::vector<std::wstring>& texts)
{
    VUtil::CreateArray(array.v, VT_VARIANT, static_cast<LONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        VUtil::PutElement_wstring(array.v, static_cast<LONG>(i), texts[i]);
}

/// Sends the request and checks the service's return code.
void request(const KivBusCall& call, const wchar_t* service, const VARIANT& input, VARIANT* result, VEKFLAGS flags = VEK_NOFLAGS,
             const wchar_t* context = nullptr)
{
    HeldVariant codes;
    call.send(kMedia, service, input, result, flags, &codes.v);
    VUtil::CheckSingleRetcode(codes.v, context);
}

/// The call of one operation, checked before anything is sent: first the
/// satellite, then the arguments (argumentMissing is reported as what).
KivBusCall checkedCall(VekSatellite* satellite, const wchar_t* where, bool argumentMissing = false,
                       const wchar_t* what = nullptr, std::wstring failureMessage = std::wstring())
{
    KivBusCall call(satellite, where, std::move(failureMessage));
    call.checkSatellite();
    if (argumentMissing)
        call.emptyArgument(what);
    return call;
}

/// Sends service under call with texts as its input list (none: an empty
/// VARIANT) and checks the return code; read gives the operation's value
/// from the out-parameters. Every bus error on the way is the call's.
template <class Read>
auto textRequest(const KivBusCall& call, const wchar_t* service, std::initializer_list<std::wstring> texts, Read read,
                 VEKFLAGS flags = VEK_NOFLAGS)
{
    return call.run([&] {
        HeldVariant input, result;
        if (texts.size() > 0)
            makeInput(input, texts);
        request(call, service, input.v, &result.v, flags);
        return read(result.v);
    });
}

/// textRequest for an operation whose answer is not read.
void textRequest(const KivBusCall& call, const wchar_t* service, std::initializer_list<std::wstring> texts,
                 VEKFLAGS flags = VEK_NOFLAGS)
{
    textRequest(call, service, texts, [](const VARIANT&) {}, flags);
}

/// The text that a setting request answers.
std::wstring firstText(const VARIANT& result) { return std::wstring(VUtil::GetElementStdStr(result, 0)); }

/// The in-parameters of the root-folder requests: [login, folders, media types].
void makeFolderInput(HeldVariant& input, const std::wstring& login, const std::vector<std::wstring>& folders,
                     const std::vector<std::wstring>& mediaTypes)
{
    HeldVariant folderArray, typeArray;
    VUtil::CreateArray(input.v, VT_VARIANT, 3);
    VUtil::PutElement_wstring(input.v, 0, login);
    makeTextArray(folderArray, folders);
    makeTextArray(typeArray, mediaTypes);
    VUtil::PutElement_VARIANT(input.v, 1, folderArray.v);
    VUtil::PutElement_VARIANT(input.v, 2, typeArray.v);
}

std::wstring textOf(const VARIANT& value) { return std::wstring(value.bstrVal, SysStringLen(value.bstrVal)); }

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

/// The named text values of one search item, in the order they are visited.
using ItemValues = std::vector<std::pair<std::wstring, std::wstring>>;

/// Walks the items of a checked search answer: element 3 names the fields,
/// element 4 lists the items, each one value per field. visit returns false
/// to stop.
void forEachItem(const kiv::contracts::SearchMediaAnswer& answer, const std::function<bool(const ItemValues&)>& visit)
{
    const VARIANT& fieldList = answer.fieldNames.get();
    if (fieldList.vt != (VT_ARRAY | VT_VARIANT))
        return;
    std::vector<std::wstring> fields;
    const LONG fieldCount = VUtil::GetArrayLength(fieldList);
    for (LONG i = 0; i < fieldCount; ++i) {
        HeldVariant field;
        VUtil::GetElement_VARIANT(fieldList, i, field.v);
        VUtil::checkType(field.v, VT_BSTR, L"SearchMedia: invalid fieldName");
        fields.push_back(textOf(field.v));
    }
    const VARIANT& items = answer.items.get();
    VUtil::checkType(items, VT_ARRAY | VT_VARIANT, L"parseRegisterSearch: invalid itemList");
    const LONG itemCount = VUtil::GetArrayLength(items);
    for (LONG i = 0; i < itemCount; ++i) {
        HeldVariant item;
        VUtil::GetElement_VARIANT(items, i, item.v);
        if (item.v.vt != (VT_ARRAY | VT_VARIANT))
            continue;
        ItemValues values;
        for (LONG j = VUtil::GetArrayLength(item.v) - 1; j >= 0; --j) {
            HeldVariant value;
            VUtil::GetElement_VARIANT(item.v, j, value.v);
            if (value.v.vt == VT_BSTR && static_cast<std::size_t>(j) < fields.size())
                values.emplace_back(fields[static_cast<std::size_t>(j)], textOf(value.v));
        }
        if (!visit(values))
            return;
    }
}

} // namespace

KivMediaInterface::KivMediaInterface(VekSatellite* satellite) : m_satellite(satellite) {}

void KivMediaInterface::addUserAccount(const std::wstring& login, const std::wstring& password) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::addUserAccount]",
                                        login.empty() || password.empty(), L"login or password is empty");
    textRequest(call, L"AddUserAccount", {login, password});
}

void KivMediaInterface::removeUserAccount(const std::wstring& login) const
{
    textRequest(checkedCall(m_satellite, L"[KivMediaInterface::removeUserAccount]"), L"RemoveUserAccount", {login});
}

void KivMediaInterface::changePassword(const std::wstring& login, const std::wstring& password) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::changePassword]",
                                        login.empty() || password.empty(), L"login or password is empty");
    textRequest(call, L"ChangePassword", {login, password});
}

std::list<UserAccount> KivMediaInterface::listUserAccounts() const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::listUserAccounts]");
    return textRequest(call, L"ListAccountInfo", {}, [](const VARIANT& result) {
        // Filled locally: a failure part-way drops what was read so far.
        std::list<UserAccount> list;
        for (const AccountInfoAnswer::Account& read : AccountInfoAnswer::read(result)) {
            UserAccount account(read.login);
            // The stored password goes into the record only, never into a line.
            account.setStoredPassword(read.password);
            list.push_back(std::move(account));
        }
        return list;
    });
}

void KivMediaInterface::addRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                                       const std::vector<std::wstring>& mediaTypes) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::addRootFolders]",
                                        login.empty() || folders.empty() || mediaTypes.empty(),
                                        L"login, folders or mediaTypes are empty");
    call.run([&] {
        HeldVariant input, result, codes;
        makeFolderInput(input, login, folders, mediaTypes);
        call.send(kMedia, L"AddRootFolder", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        const LONG code = VUtil::GetSingleRetcode(codes.v);
        if (code == 0)
            return;
        if (code == 12) {
            logError(L"[KivMediaInterface::addRootFolders] a parent folder is already a root folder");
            throw KivAPIParentAlreadyExistingException();
        }
        if (code == 7)
            VUtil::CheckSingleRetcode(codes.v, nullptr);
        logError(L"[KivMediaInterface::addRootFolders] refused with %d: the folder is already a root folder", static_cast<int>(code));
        throw KivAPIAlreadyExistingException();
    });
}

void KivMediaInterface::removeRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                                          const std::vector<std::wstring>& mediaTypes) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::removeRootFolders]",
                                        login.empty() || folders.empty() || mediaTypes.empty(),
                                        L"login, folders or mediaTypes are empty");
    call.run([&] {
        HeldVariant input, result;
        makeFolderInput(input, login, folders, mediaTypes);
        request(call, L"RemoveRootFolder", input.v, &result.v);
    });
}

void KivMediaInterface::getRootFolders(const std::wstring& login, const std::wstring& mediaType, std::vector<std::wstring>& folders) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::getRootFolders]",
                                        login.empty() || mediaType.empty(), L"login or mediaType is empty");
    textRequest(call, L"GetRootFolders", {login, mediaType}, [&](const VARIANT& result) {
        // Filled locally: a failure part-way appends nothing.
        std::vector<std::wstring> found;
        if (!RootFoldersAnswer::visit(result, [&](const std::wstring& path) { found.push_back(path); })) {
            logWarn(L"[KivMediaInterface::getRootFolders] no folder");
            return;
        }
        folders.insert(folders.end(), found.begin(), found.end());
    });
}

void KivMediaInterface::startIndexing() const
{
    const KivBusCall call =
        checkedCall(m_satellite, L"[KivMediaInterface::startIndexing]", false, nullptr,
                    QObject::tr("Indexing failed to start. Your local media may not be available.").toStdWString());
    textRequest(call, L"StartIndexing", {}, VEK_REPLYLIMIT);
}

void KivMediaInterface::stopIndexing() const
{
    textRequest(checkedCall(m_satellite, L"[KivMediaInterface::stopIndexing]"), L"StopIndexing", {}, VEK_ASYNCHRONOUS);
}

int KivMediaInterface::indexingStateOf(const std::wstring& text)
{
    static const std::pair<const wchar_t*, int> kStates[] = {
        {L"preindexing", kPreIndexing}, {L"indexing", kIndexing}, {L"processing_video", kProcessingVideo},
        {L"commit", kCommit},           {L"done", kDone},         {L"precaching", kPreCaching},
    };
    const std::wstring wanted = lower(text);
    for (const auto& state : kStates)
        if (wanted == state.first)
            return state.second;
    return kUnknown;
}

void KivMediaInterface::getIndexingState(int& state, int& processed, int& total, std::wstring& currentItem) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::getIndexingState]");
    textRequest(call, L"GetIndexingState", {}, [&](const VARIANT& result) {
        HeldVariant answer;
        VUtil::GetElement_VARIANT(result, 0, answer.v);
        const std::wstring name = VUtil::GetElementStdStr(answer.v, 0);
        const LONG done = VUtil::GetElement_long(answer.v, 1);
        const LONG all = VUtil::GetElement_long(answer.v, 2);
        const std::wstring item = VUtil::GetElementStdStr(answer.v, 3);
        state = indexingStateOf(name);
        if (state == kUnknown)
            logError(L"[KivMediaInterface::getIndexingState] Unknown KivMedia state: %ls", name.c_str());
        processed = done;
        total = all;
        currentItem = item;
    });
}

std::wstring KivMediaInterface::uploadFolderSetting(const std::wstring& mediaType)
{
    if (mediaType == L"audio")
        return L"upload.folder.audio";
    if (mediaType == L"photo")
        return L"upload.folder.photo";
    return L"upload.folder.video";
}

std::wstring KivMediaInterface::getUploadFolder(const std::wstring& login, const std::wstring& mediaType) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::getUploadFolder]",
                                        login.empty() || mediaType.empty(), L"login or mediaType is empty");
    return textRequest(call, L"GetUserSetting", {login, uploadFolderSetting(mediaType)}, firstText);
}

void KivMediaInterface::setUploadFolder(const std::wstring& login, const std::wstring& mediaType, const std::wstring& directory) const
{
    const KivBusCall call =
        checkedCall(m_satellite, L"[KivMediaInterface::setUploadFolder]",
                    login.empty() || mediaType.empty() || directory.empty(), L"login, mediaType or directory is empty");
    textRequest(call, L"SetUserSetting", {login, uploadFolderSetting(mediaType), directory});
}

void KivMediaInterface::enableAppleIndexing(bool enable, const std::wstring& login, const std::wstring& application) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::enableAppleIndexing]",
                                        login.empty() || application.empty(), L"login or application is empty");
    textRequest(call, L"SetUserSetting", {login, L"app." + application + L".enabled", enable ? L"true" : L"false"});
}

bool KivMediaInterface::isAppleIndexingEnabled(const std::wstring& login, const std::wstring& application) const
{
    const KivBusCall call = checkedCall(m_satellite, L"[KivMediaInterface::isAppleIndexingEnabled]",
                                        login.empty() || application.empty(), L"login or application is empty");
    const std::wstring value =
        textRequest(call, L"GetUserSetting", {login, L"app." + application + L".enabled"}, firstText);
    // Unset: the user never made a choice.
    if (value.empty())
        throw KivAPINotFoundException();
    return value == L"true";
}

void KivMediaInterface::enableITunesIndexing(bool enable, const std::wstring& login) const { enableAppleIndexing(enable, login, L"iTunes"); }

bool KivMediaInterface::isITunesIndexingEnabled(const std::wstring& login) const { return isAppleIndexingEnabled(login, L"iTunes"); }

void KivMediaInterface::enableIPhotoIndexing(bool enable, const std::wstring& login) const { enableAppleIndexing(enable, login, L"iPhoto"); }

bool KivMediaInterface::isIPhotoIndexingEnabled(const std::wstring& login) const { return isAppleIndexingEnabled(login, L"iPhoto"); }

int KivMediaInterface::search(const wchar_t* where, const std::wstring& login, const std::wstring& query, const wchar_t* fields,
                              int count, kiv::contracts::SearchMediaAnswer& answer) const
{
    const KivBusCall call(m_satellite, where);
    HeldVariant input, result;
    kiv::contracts::SearchMediaRequest wanted;
    wanted.login = login;
    wanted.query = query;
    wanted.fields = fields;
    wanted.count = count;
    kiv::contracts::encode(wanted, input.v);
    request(call, L"SearchMedia", input.v, &result.v, VEK_NOFLAGS, L"SearchMedia");
    kiv::contracts::WireValue reply = kiv::contracts::WireValue::takeSlot(result.v, 0);
    kiv::contracts::decode(reply.edit(), answer);
    return answer.itemTotal;
}

bool KivMediaInterface::isRecording(const std::wstring& login) const
{
    const wchar_t* const where = L"[KivMediaInterface::isRecording]";
    const KivBusCall call = checkedCall(m_satellite, where);
    const int recordings = call.run([&] {
        kiv::contracts::SearchMediaAnswer answer;
        return search(where, login, L"mediaType=\"video.file.recorded.tv\" pvrState=recording", L"pvrState", 50, answer);
    });
    logDebug(L"[KivMediaInterface::isRecording] retrieved %d recordings", recordings);
    return recordings != 0;
}

void KivMediaInterface::getTuner(const std::wstring& login, const std::wstring& mediaType, std::wstring& title, std::wstring& path) const
{
    const wchar_t* const where = L"[KivMediaInterface::getTuner]";
    const KivBusCall call = checkedCall(m_satellite, where, mediaType.empty(), L"mediaType is empty");
    call.run([&] {
        kiv::contracts::SearchMediaAnswer answer;
        search(where, login, L"mediaType=\"" + mediaType + L"\"", L"title, path, mediaType", 50, answer);
        forEachItem(answer, [&](const ItemValues& values) {
            std::wstring itemTitle, itemPath;
            bool hasTitle = false;
            for (const auto& value : values) {
                if (value.first == L"title") {
                    itemTitle = value.second;
                    hasTitle = true;
                } else if (value.first == L"path") {
                    itemPath = value.second;
                }
            }
            if (itemPath.empty())
                return true;
            if (hasTitle)
                title = itemTitle;
            path = itemPath;
            return false;
        });
    });
}

std::vector<ChannelInfo> KivMediaInterface::getChannelList(const std::wstring& login, const std::wstring& mediaType) const
{
    const wchar_t* const where = L"[KivMediaInterface::getChannelList]";
    const KivBusCall call = checkedCall(m_satellite, where, mediaType.empty(), L"mediaType is empty");
    return call.run([&] {
        kiv::contracts::SearchMediaAnswer answer;
        search(where, login, L"mediaType=\"" + mediaType + L"\"", L"title, path, channelNumber", 0, answer);
        // Filled locally: a failure part-way drops what was read so far.
        std::vector<ChannelInfo> channels;
        forEachItem(answer, [&](const ItemValues& values) {
            ChannelInfo channel;
            for (const auto& value : values) {
                if (value.first == L"title")
                    channel.m_name = value.second;
                else if (value.first == L"path")
                    channel.m_path = value.second;
                else if (value.first == L"channelNumber")
                    channel.setChannelNumber(value.second);
            }
            if (!channel.m_name.empty() && !channel.m_path.empty())
                channels.push_back(std::move(channel));
            return true;
        });
        return channels;
    });
}
