#pragma once
// A service-link socket without SSL.

#include "kiv/module/CMySocket.h"

#include <memory>

class CPlainSocket : public CMySocket {
public:
    /// The socket on a connected descriptor; null when its buffer cannot be
    /// made (the descriptor is closed then).
    static std::unique_ptr<CPlainSocket> create(int descriptor);
    ~CPlainSocket() override;

    int detach() override;
    int read(void* buffer, int length, int flags) override;
    /// Writes above half the buffer go straight out after a flush; smaller
    /// ones are buffered (flags are ignored).
    int write(const void* buffer, int length, int flags) override;
    bool isSSL() const override { return false; }
    bool getUserFlag1() const override { return true; }
    void setUserFlag1(bool) override {}
    void raiseUserFlag2() override {}
    bool getUserFlag2() const override { return false; }
    int takeByteCount() override { return 0; }
    int pendingInput() override { return 1; }
    SSL_SESSION* getSession() override { return nullptr; }
    int flush() override;
    bool stopSSL() override { return true; }
    bool prepareSSL(bool, SSL_SESSION*) override { return true; }
    bool sessionReused(SSL_SESSION*) override { return false; }

private:
    explicit CPlainSocket(int descriptor) : CMySocket(descriptor) {}
};
