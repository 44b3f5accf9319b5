#pragma once
// The webcams of a user: detection by the streaming service, the list the
// media library holds (media of type "tv.webcam..."), and network cameras
// kept as library media of type "tv.webcam.web" from the source "web". Every
// request checks the library's return code, so a refused change throws
// instead of passing for done. Every failure is a KivAPIException.

#include "kiv/launcher/KivStreamerInterface.h"
#include "kiv/launcher/Webcam.h"

#include <list>
#include <string>

class VekSatellite;

class WebcamManager {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit WebcamManager(VekSatellite* satellite) : m_streamer(satellite), m_satellite(satellite) {}

    /// Asks the streaming service to look for local webcams (up to 30 s).
    void detectWebcams(const std::wstring& login) const { m_streamer.detectWebcams(login); }
    /// The user's webcams in the library's order; an answer of the wrong shape
    /// throws and hands out nothing.
    std::list<Webcam> getWebcams(const std::wstring& login) const;
    /// Adds a network camera with the webcam's name and address.
    void addIPWebcam(const std::wstring& login, const Webcam& webcam) const;
    /// Renames the webcam and, for a network camera, sets its address.
    void editWebcam(const std::wstring& login, const Webcam& webcam) const;
    void removeWebcam(const std::wstring& login, const Webcam& webcam) const;

private:
    /// Throws "Vek pointer is NULL" without a satellite.
    void requireSatellite(const wchar_t* where) const;

    KivStreamerInterface m_streamer;
    VekSatellite* m_satellite{nullptr};
};
