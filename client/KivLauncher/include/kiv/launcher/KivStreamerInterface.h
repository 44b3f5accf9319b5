#pragma once
// The client API's requests to the streaming service ("KivStreamer") to look
// for new webcams and TV tuners, which it then adds to the media library.
// Each waits at most 30 s for the answer; a missing satellite, a request that
// is not answered and a refusal throw KivAPIException ("Error while starting
// Kiv" for the first two).

#include <string>

class VekSatellite;

class KivStreamerInterface {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivStreamerInterface(VekSatellite* satellite) : m_satellite(satellite) {}

    void detectWebcams(const std::wstring& login) const;
    void detectTuners() const;

private:
    VekSatellite* m_satellite{nullptr};
};
