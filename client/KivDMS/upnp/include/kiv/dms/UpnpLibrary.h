#pragma once
// Holds the process's UPnP stack started for as long as the object lives.

#include <cstdint>
#include <string>

class UpnpLibrary {
public:
    /// Starts the stack on address (the stack picks an interface when it is
    /// empty) and port (0: the stack's choice); std::runtime_error with
    /// libupnp's code and text when it cannot start.
    UpnpLibrary(const std::string& address, uint16_t port);
    ~UpnpLibrary();
    UpnpLibrary(const UpnpLibrary&) = delete;
    UpnpLibrary& operator=(const UpnpLibrary&) = delete;
};
