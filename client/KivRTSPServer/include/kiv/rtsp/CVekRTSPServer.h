#pragma once
// The RTSP server's bus satellite "RTSPServer": whether the server is up, its
// ports, the description of a fed stream and the files served directly over
// HTTP. It is also the sessions' way to steer the streaming service (seek,
// position, pause, run, buffer events). Its services reach the server
// through the module's server global unless a server is given.

#include "kiv/rtsp/CStreamControl.h"
#include "kiv/vek/VekSatellite.h"

#include <cstdint>
#include <string>
#include <vector>

class CServer;

class CVekRTSPServer : public VekSatellite, public CStreamControl {
public:
    /// server: the server the services use (null: the module's global one).
    /// The streaming service's code for a stream id that it does not run.
    static constexpr int kStreamNotRunning = 404;

    explicit CVekRTSPServer(CServer* server = nullptr);
    ~CVekRTSPServer() override;

    // Services (public so that the owner's tests can call them directly).
    int GetSDPFileRTSPServer(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetConfiguration(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// Registers each [name, path, type] whose file lies in a served folder
    /// (under its real path); any other is refused with E_ACCESSDENIED.
    int RegisterDirectlFileStream(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int IsReady(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    // Requests made for the sessions.
    int RequestSetPosition(const std::string& streamId, int64_t position) override;
    int64_t RequestGetPosition(const std::string& streamId) override;
    int RequestPause(const std::string& streamId) override;
    int RequestRun(const std::string& streamId, double scale) override;
    int RequestOnEvent(const std::string& streamId, int event, int value1, int value2) override;
    bool RequestStreamRuns(const std::string& streamId) override;

protected:
    void DeclareServices() override;

private:
    /// Runs f with the server (may be null), under the module lock when it is the global one.
    template <typename F>
    auto withServer(F f) -> decltype(f(static_cast<CServer*>(nullptr)));
    /// A synchronous request with the stream id and the given extra values;
    /// 0, the failing code, or -1 when the parameters cannot be built.
    template <typename Fill>
    int sendSimple(const wchar_t* destination, const wchar_t* service, int count, Fill fill, const char* name);

    /// The library's root folders of every login, the recorder's folders
    /// and the default recording folders; a peer that does not answer adds none.
    std::vector<std::string> servedFolders();

    CServer* m_server;
};
