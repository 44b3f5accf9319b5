/*
 * Connects the streaming server to the message bus in both directions. Incoming service calls are
 * registered by DeclareServices and reach the CServer through withServer, which may find none.
 * Outgoing calls come from the sessions, which find this object through the static stream control
 * set in the constructor; they turn a stream id into a bus request and reduce the reply to one
 * code. File registration joins the two directions: it first asks other bus services which folders
 * may be served, then passes the accepted paths to the server.
 */
#include "kiv/rtsp/CVekRTSPServer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/FileAccessGuard.h"
#include "kiv/foundation/SystemFolders.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CEncRecManager.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/CServedFolders.h"
#include "kiv/rtsp/CServer.h"
#include "kiv/rtsp/RTSPServerMain.h"
#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/contracts/RootFoldersAnswer.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/ResultCodes.h"

#include <cstdlib>
#include <exception>
#include <vector>

namespace {
constexpr int kSdpBytes = 8192;

/// The request's code: its own failure, else the destination's return code.
int requestCode(LONG sent, const VARIANT& codes)
{
    // The order matters: when sending itself failed, codes may hold nothing useful, so it is read
    // only after a send that returned 0. A reply without a readable return code counts as -1, not
    // as success.
    if (sent != 0)
        return static_cast<int>(sent);
    try {
        return static_cast<int>(VUtil::GetSingleRetcode(codes));
    } catch (const VekException&) {
        return -1;
    }
}
} // namespace

CVekRTSPServer::CVekRTSPServer(CServer* server) : m_server(server)
{
    // The stream control is one static pointer shared by the sessions, so the instance constructed
    // last is the one they call.
    CRTSPSession::setStreamControl(this);
}

CVekRTSPServer::~CVekRTSPServer()
{
    // Clears the pointer only while it still names this object; a newer instance that has
    // registered itself meanwhile stays in place.
    if (CRTSPSession::streamControl() == this)
        CRTSPSession::setStreamControl(nullptr);
}

void CVekRTSPServer::DeclareServices()
{
    using Member = VekSatelliteDelegateMember<CVekRTSPServer>;
    // The first string is the name a bus caller asks for, so its spelling is part of the interface
    // and must stay as it is even where it differs from similar names elsewhere. The member object
    // calls back into this instance.
    AddService(L"GetSDPFileRTSPServer", L"Get the SDP file", new Member(this, &CVekRTSPServer::GetSDPFileRTSPServer));
    AddService(L"GetConfiguration", L"Get Listen Port for now", new Member(this, &CVekRTSPServer::GetConfiguration));
    AddService(L"RegisterDirectlFileStream", L"Register a stream to serve directly from disk",
               new Member(this, &CVekRTSPServer::RegisterDirectlFileStream));
    AddService(L"IsReady", L"Test if KivRTSPServer has started", new Member(this, &CVekRTSPServer::IsReady));
}

// Runs f on the server given at construction, or else on whatever kiv::rtsp::withServer supplies.
// In both cases f gets a pointer that it must test for null, as the lambdas here do. The return
// type is taken from calling f with a null CServer pointer, so f needs one return type for all its
// paths.
template <typename F>
auto CVekRTSPServer::withServer(F f) -> decltype(f(static_cast<CServer*>(nullptr)))
{
    if (m_server)
        return f(m_server);
    return kiv::rtsp::withServer(f);
}

int CVekRTSPServer::IsReady(const wchar_t*, const VARIANT&, VARIANT*)
{
    // A missing server and one that has not finished starting give the same E_PENDING, so a caller
    // can simply ask again.
    return withServer([](CServer* server) { return server && server->isReady() ? 0 : E_PENDING; });
}

int CVekRTSPServer::GetConfiguration(const wchar_t*, const VARIANT&, VARIANT* result)
{
    logDebug(L"CVekRTSPServer::GetConfiguration() Requesting Config");
    try {
        if (!result)
            return 0;
        VariantClear(result);
        // The array is made before the server is looked up. Without a server or its receivers the
        // call therefore still returns 0, with an array of three elements in which no pair has
        // been set; a caller has to look for the pairs rather than rely on the code.
        VUtil::CreateVariantArray(*result, 3);
        withServer([result](CServer* server) {
            if (!server || !server->encRecManager())
                return 0;
            CEncRecManager* receivers = server->encRecManager();
            VUtil::PutPair_long(*result, 0, L"ListenPort", server->boundPort());
            VUtil::PutPair_long(*result, 1, L"FirstReceiverPort", receivers->firstPort());
            VUtil::PutPair_long(*result, 2, L"NumReceivers", receivers->count());
            return 0;
        });
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::GetConfiguration error: %ls", e.getMessage());
        return -1;
    }
    return 0;
}

int CVekRTSPServer::GetSDPFileRTSPServer(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    logDebug(L"CVekRTSPServer::GetSDPFile() Requesting SDP");
    try {
        const std::string control = wideToUtf8(VUtil::GetElementWString(parameters, 0));
        const std::string host = wideToUtf8(VUtil::GetElementWString(parameters, 1));
        const std::string name = wideToUtf8(VUtil::GetElementWString(parameters, 2));
        std::vector<char> sdp(kSdpBytes, '\0');
        // Goes in as the capacity of the buffer and is passed by pointer along with it, so it must
        // match the size of sdp.
        int size = kSdpBytes;
        const int length = withServer([&](CServer* server) {
            return server ? server->GetSDPFile(control.c_str(), host.c_str(), name.c_str(), sdp.data(), &size) : -1;
        });
        // Only a negative value is a failure; -1 also stands for no server, or a server whose
        // encoders are not set up yet.
        if (length < 0) {
            logDebug(L"CVekRTSPServer::GetSDPFile() Server->GetSDPFile () failed");
            return -1;
        }
        logDebug(L"VEK SDP:\n%hs", sdp.data());
        if (result) {
            VariantClear(result);
            VUtil::CreateVariantArray(*result, 1);
            // The text is taken up to its first zero byte, not by the returned length; the buffer
            // starts out filled with zeros.
            VUtil::PutElement_wstring(*result, 0, utf8ToWide(std::string(sdp.data())));
        }
        return 0;
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::GetSDPFile() error: %ls", e.getMessage());
        return -1;
    }
}

// Each element of parameters is itself an array of name, path and content type. Entries are
// handled one by one: an unreadable or refused one is skipped and the rest still go on. If the
// first of two paths is refused and the second accepted, the second is registered and the call
// still returns E_ACCESSDENIED.
int CVekRTSPServer::RegisterDirectlFileStream(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    HeldVariant answer;
    VUtil::CreateArray(answer.v, VT_I4, 1);
    LONG code = 0;
    try {
        const LONG count = VUtil::GetArrayLength(parameters);
        // Asked once per call: the library's folders change while it runs.
        const CServedFolders served(count > 0 ? servedFolders() : std::vector<std::string>());
        for (LONG i = 0; i < count; ++i) {
            HeldVariant entry;
            try {
                VUtil::GetElement_VARIANT(parameters, i, entry.v);
            } catch (const VekException& e) {
                logError(L"CVekRTSPServer::RegisterDirectFileStream(): GetElement(i = %d) Threw Exception: %ls ",
                         static_cast<int>(i), e.getMessage());
                continue;
            }
            std::wstring name, path, type;
            try {
                name = VUtil::GetElementWString(entry.v, 0);
                path = VUtil::GetElementWString(entry.v, 1);
                type = VUtil::GetElementWString(entry.v, 2);
            } catch (const VekException& e) {
                logError(L"CVekRTSPServer::RegisterDirectFileStream () : GetStringElement() Threw Exception: %ls ",
                         e.getMessage());
                continue;
            }
            // Whoever can reach the bus names the path: only files of the
            // library and the recordings are ever handed out, by the real
            // path checked here.
            const std::string bytes = kiv::platform::wideToFileName(path);
            const std::string real = served.realPathInside(bytes);
            if (real.empty()) {
                // Resolved a second time only to choose the log message; the refusal is already
                // decided. An empty result means the path could not be resolved, and that case
                // gets the second message.
                const std::string named = FileAccessGuard::realPath(bytes);
                if (!named.empty() && SystemFolders::refusesFile(named))
                    logWarn(L"CVekRTSPServer::RegisterDirectFileStream(): %ls lies in a system folder or the data "
                            L"root's private files, refused whatever the served folders are",
                            path.c_str());
                else
                    logWarn(L"CVekRTSPServer::RegisterDirectFileStream(): %ls lies outside the library and "
                            L"recording folders, refused",
                            path.c_str());
                code = E_ACCESSDENIED;
                continue;
            }
            withServer([&](CServer* server) {
                if (!server)
                    return 0;
                logInfo(L"CVekRTSPServer::RegisterDirectFileStream() Registering direct file stream %ls %ls %ls",
                        name.c_str(), path.c_str(), type.c_str());
                // The resolved path is registered, not the one the caller sent. If /a/x is a link
                // to /b/y, the folder check sees /b/y, and /b/y is what the server later opens.
                return server->RegisterDirectFileStream(name, kiv::platform::utf8ToWide(real), type);
            });
        }
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::RegisterDirectFileStream() error: %ls", e.getMessage());
        code = -1;
    } catch (const std::exception& e) {
        logError(L"CVekRTSPServer::RegisterDirectFileStream () Threw Exception: %hs ", e.what());
        code = -1;
    }
    VUtil::PutElement(answer.v, 0, &code);
    if (result) {
        VariantClear(result);
        // VariantCopy duplicates the array, so the caller's result does not depend on the local
        // answer after the return.
        VariantCopy(result, &answer.v);
    }
    return code == E_ACCESSDENIED ? E_ACCESSDENIED : 0;
}

// Builds the list from three sources: the default recording folders, the two recording directories
// of the TzPVR service, and the root folders of each account. Each request has its own try block,
// so a service that is absent or fails only leaves out its own folders. The list then gets
// shorter, which means more files are refused, never more allowed.
std::vector<std::string> CVekRTSPServer::servedFolders()
{
    std::vector<std::string> folders = CServedFolders::defaultRecordingFolders();
    // One text answer of the destination (element 0 of the answers); empty when it gives none.
    auto answerOf = [](const VARIANT& out, VARIANT& first) {
        VUtil::GetElement_VARIANT(out, 0, first);
        return first.vt != VT_EMPTY;
    };
    for (const wchar_t* service : {L"GetPVRVideoRecordingDirectory", L"GetPVRAudioRecordingDirectory"}) {
        HeldVariant none, out, codes, first;
        try {
            // The order of the tests matters: the answer is opened only after both the sending and
            // the destination report 0, and bstrVal is read only once the type is known to be
            // VT_BSTR. A null BSTR is a legal empty string and is passed over.
            if (Request(L"TzPVR", service, none.v, &out.v, VEK_NOFLAGS, &codes.v) == 0 &&
                VUtil::GetSingleRetcode(codes.v) == 0 && answerOf(out.v, first.v) && first.v.vt == VT_BSTR &&
                first.v.bstrVal)
                folders.push_back(kiv::platform::wideToFileName(first.v.bstrVal));
        } catch (const VekException& e) {
            logWarn(L"CVekRTSPServer: %ls: %ls", service, e.getMessage());
        }
    }
    // The logins are copied out first, so the account answer is finished with before one
    // GetRootFolders request is sent per login.
    std::vector<std::wstring> logins;
    try {
        HeldVariant none, out, codes;
        if (Request(L"KivMediaV2", L"ListAccountInfo", none.v, &out.v, VEK_NOFLAGS, &codes.v) == 0 &&
            VUtil::GetSingleRetcode(codes.v) == 0) {
            AccountInfoAnswer::visit(out.v, [&](const AccountInfoAnswer::Account& account) {
                logins.push_back(account.login);
                return true;
            });
        }
    } catch (const VekException& e) {
        logWarn(L"CVekRTSPServer: ListAccountInfo: %ls", e.getMessage());
    }
    for (const std::wstring& login : logins) {
        HeldVariant in, out, codes;
        try {
            VUtil::CreateVariantArray(in.v, 1);
            VUtil::PutElement_wstring(in.v, 0, login);
            if (Request(L"KivMediaV2", L"GetRootFolders", in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0 ||
                VUtil::GetSingleRetcode(codes.v) != 0)
                continue;
            RootFoldersAnswer::visit(out.v, [&](const std::wstring& path) {
                // An empty path is kept out of the list, since it names no folder that a file
                // could be inside.
                if (!path.empty())
                    folders.push_back(kiv::platform::wideToFileName(path));
            });
        } catch (const VekException& e) {
            logWarn(L"CVekRTSPServer: GetRootFolders: %ls", e.getMessage());
        }
    }
    return folders;
}

// Common path of the simple outgoing requests: fill writes the arguments into an array of count
// elements, so it may only use the indexes 0 to count - 1. A VekException while filling is logged
// under name and ends in -1 without anything being sent. Otherwise the result is the code from
// requestCode, 0 for success.
template <typename Fill>
int CVekRTSPServer::sendSimple(const wchar_t* destination, const wchar_t* service, int count, Fill fill,
                               const char* name)
{
    HeldVariant in, out, codes;
    try {
        VUtil::CreateVariantArray(in.v, count);
        fill(in.v);
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::%hs : PutElement () Threw Exception: %ls ", name, e.getMessage());
        return -1;
    }
    // requestCode takes codes by reference and reads it only in its body, after Request has filled
    // it, so the order in which the two arguments are evaluated does not matter.
    const int code = requestCode(Request(destination, service, in.v, &out.v, VEK_NOFLAGS, &codes.v), codes.v);
    if (code != 0)
        logError(L"CVekRTSPServer::%hs (): Request () failed %X", name, static_cast<unsigned>(code));
    return code;
}

int CVekRTSPServer::RequestSetPosition(const std::string& streamId, int64_t position)
{
    logDebug(L"CVekRTSPServer::RequestSetPosition() Position %d", static_cast<int>(position));
    const int code = sendSimple(
        L"KivStreamer", L"SetSeekPosition", 2,
        [&](VARIANT& in) {
            VUtil::PutElement_long(in, 0, std::atol(streamId.c_str()));
            VUtil::PutElement_long(in, 1, static_cast<LONG>(position));
        },
        "RequestSetPosition");
    // Only negative codes count as failure here: a reply of 5 is logged by sendSimple but returned
    // as 0, while -1 is passed on.
    return code < 0 ? code : 0;
}

// Returns the position, or -1 when the arguments cannot be built, the request throws or the reply
// cannot be read. The codes are not consulted; the result depends on whether the answer holds a
// number.
int64_t CVekRTSPServer::RequestGetPosition(const std::string& streamId)
{
    logDebug(L"CVekRTSPServer::RequestGetPosition() Called!!!");
    HeldVariant in, out, codes;
    try {
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_long(in.v, 0, std::atol(streamId.c_str()));
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::RequestGetPosition : PutElement () Threw Exception: %ls ", e.getMessage());
        return -1;
    }
    try {
        Request(L"any", L"GetStreamInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::RequestGetPosition() GetStreamInfo threw COM Exception 0x%x: %ls",
                 static_cast<unsigned>(e.getCode()), e.getMessage());
        return -1;
    } catch (...) {
        logError(L"CVekRTSPServer::RequestGetPosition() GetStreamInfo threw exception");
        return -1;
    }
    try {
        HeldVariant first;
        // The answer is nested: element 0 of the reply is an array of its own, and the position is
        // element 0 of that.
        VUtil::GetElement_VARIANT(out.v, 0, first.v);
        return VUtil::GetElement_long(first.v, 0);
    } catch (const VekException& e) {
        logError(L"CVekRTSPServer::RequestGetPosition() : GetLongElement () Threw Exception: %ls ", e.getMessage());
        return -1;
    }
}

int CVekRTSPServer::RequestPause(const std::string& streamId)
{
    logDebug(L"CVekRTSPServer::RequestPause() strameID: %hs", streamId.c_str());
    const int code = sendSimple(
        L"any", L"PauseEncoder", 1, [&](VARIANT& in) { VUtil::PutElement_long(in, 0, std::atol(streamId.c_str())); },
        "PauseEncoder");
    if (code == 0)
        logDebug(L"CVekRTSPServer::RequestPause() Exiting");
    return code;
}

int CVekRTSPServer::RequestRun(const std::string& streamId, double scale)
{
    logDebug(L"CVekRTSPServer::RequestRun()");
    // The code is returned unchanged, so unlike in RequestSetPosition a positive one reaches the
    // caller too. The scale is narrowed to float for the message.
    return sendSimple(
        L"any", L"RunEncoder", 2,
        [&](VARIANT& in) {
            VUtil::PutElement_long(in, 0, std::atol(streamId.c_str()));
            VUtil::PutElement_float(in, 1, static_cast<float>(scale));
        },
        "RequestRun");
}

int CVekRTSPServer::RequestOnEvent(const std::string& streamId, int event, int value1, int value2)
{
    // atol turns an empty id into 0, so without this test the event would be sent for stream 0.
    if (streamId.empty())
        return -1;
    logDebug(L"CVekRTSPServer::RequestOnEvent() strameID: %hs, event %d, lParam1 %d, lParam2 %d", streamId.c_str(),
             event, value1, value2);
    const int code = sendSimple(
        L"any", L"RequestOnEvent", 4,
        [&](VARIANT& in) {
            VUtil::PutElement_long(in, 0, std::atol(streamId.c_str()));
            VUtil::PutElement_long(in, 1, event);
            VUtil::PutElement_long(in, 2, value1);
            VUtil::PutElement_long(in, 3, value2);
        },
        "RequestOnEvent");
    if (code == 0)
        logDebug(L"CVekRTSPServer::RequestOnEvent() Exiting");
    return code;
}

// Answers false only when the streaming service says outright that the stream is not running.
// Other failures, such as an unreadable return code (-1) or an exception, leave it at true, so a
// passing fault on the bus does not make a live stream look ended.
bool CVekRTSPServer::RequestStreamRuns(const std::string& streamId)
{
    HeldVariant in, out, codes;
    int code = 0;
    try {
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_long(in.v, 0, std::atol(streamId.c_str()));
        code = requestCode(Request(L"KivStreamer", L"GetStreamInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v), codes.v);
    } catch (const VekException& e) {
        // Unanswered: the stream may still be starting.
        logDebug(L"CVekRTSPServer::RequestStreamRuns() %hs: %ls", streamId.c_str(), e.getMessage());
        return true;
    }
    if (code == kStreamNotRunning) {
        logDebug(L"CVekRTSPServer::RequestStreamRuns() the streaming service runs no stream %hs", streamId.c_str());
        return false;
    }
    return true;
}
