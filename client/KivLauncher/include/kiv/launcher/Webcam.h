#pragma once
// One webcam of the media library: a camera the streaming service found on
// this computer, or a network camera the user entered by its stream address.
// The address may carry "user:password@": it is kept as given (the stream
// needs it) and never written to a log.

#include <string>

class Webcam {
public:
    Webcam() = default;
    explicit Webcam(std::wstring id) : m_id(std::move(id)) {}

    /// The library's identifier of the medium.
    const std::wstring& getId() const { return m_id; }
    const std::wstring& getName() const { return m_name; }
    void setName(const std::wstring& name) { m_name = name; }
    /// The stream address of a network camera; empty for a local one.
    const std::wstring& getUrl() const { return m_url; }
    /// Sets the address, which makes this a network camera.
    void setUrl(const std::wstring& url)
    {
        m_url = url;
        m_ip = 1;
    }
    /// 1 for a network camera, else 0.
    int isIP() const { return m_ip; }

private:
    std::wstring m_id;
    std::wstring m_name;
    std::wstring m_url;
    int m_ip{0};
};
