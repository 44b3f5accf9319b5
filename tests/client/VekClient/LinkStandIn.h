#pragma once
// A stand-in for the maker's service on 127.0.0.1: a TLS server (the test CA's
// certificate) whose peers the tests drive packet by packet, and fake
// satellites that record the bus requests they receive.

#include "kiv/platform/OleAuto.h"
#include "kiv/vek/IVariantStream.h"
#include "kiv/vek/VekSatellite.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

/// One accepted connection; its reads time out after the receive time-out.
class StandInPeer : public IVariantStream {
public:
    StandInPeer(int fd, SSL* ssl, SSL_CTX* context);
    ~StandInPeer() override;
    int32_t write(const void* buffer, int32_t length, int flags) override;
    int32_t read(void* buffer, int32_t length, int flags) override;

    bool sendInt(int32_t value);
    bool sendCString(const std::string& text);
    bool sendBstr(const std::wstring& text);
    bool sendVariant(const VARIANT& value);
    bool sendBytes(const std::string& bytes);
    bool recvInt(int32_t& value);
    bool recvCString(std::string& text);
    bool recvBytes(std::size_t count, std::string& bytes);
    bool recvVariant(VARIANT& value);
    void setReceiveTimeout(int ms);
    /// True when the client closed the connection within ms (no bytes came).
    bool closedWithin(int ms);
    bool isTls() const { return m_ssl != nullptr; }
    /// Keeps what is sent until sendHeld: a packet leaves in one write, as
    /// a service that frames its packets sends it.
    void hold() { m_holding = true; }
    bool sendHeld();
    /// Answers the client's close alert and goes on in plain TCP.
    bool leaveTls();
    /// Accepts a new handshake on the connection.
    bool resumeTls();

private:
    int m_fd;
    SSL* m_ssl;
    SSL_CTX* m_context;
    bool m_holding{false};
    std::string m_held;
};

class LinkStandIn {
public:
    /// Listens on a free loopback port with certificate and key.
    LinkStandIn(const std::string& certificate, const std::string& key);
    ~LinkStandIn();
    int port() const { return m_port; }
    /// The next client within ms after its TLS handshake; null otherwise.
    std::unique_ptr<StandInPeer> accept(int ms);
    /// Up to count clients that arrive within ms, their handshakes run side
    /// by side (a client that connects second may shake hands first).
    std::vector<std::unique_ptr<StandInPeer>> acceptMany(int count, int ms);

private:
    int m_listener{-1};
    int m_port{0};
    SSL_CTX* m_context{nullptr};
};

/// The full authentication (46) as the stand-in reads it.
struct ReceivedAuthentication {
    int32_t type{0};
    std::string login, password;
    int32_t reconnecting{-1};
    std::string installName, version, summary, mac;
    int32_t speed{-1};
};
bool readAuthentication(StandInPeer& peer, ReceivedAuthentication& auth);

/// A satellite whose services record their calls and answer the BSTR
/// "<service> done" with return code 0; services named "Slow..." answer
/// after two seconds.
class FakeSatellite : public VekSatellite {
public:
    explicit FakeSatellite(std::vector<std::wstring> services) : m_services(std::move(services)) {}
    struct Call {
        std::wstring service;
        std::vector<std::wstring> texts; ///< BSTR elements or the BSTR itself
        std::vector<long> numbers;       ///< I4 elements or the I4 itself
    };
    /// The calls so far.
    std::vector<Call> calls();
    /// Waits up to ms for a call of service; true when one came.
    bool waitCall(const std::wstring& service, int ms, Call* found = nullptr);
    void record(const std::wstring& service, const VARIANT& parameters);

protected:
    void DeclareServices() override;

private:
    std::vector<std::wstring> m_services;
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

/// A satellite without services (VekClient's own).
class PlainSatellite : public VekSatellite {
protected:
    void DeclareServices() override {}
};
