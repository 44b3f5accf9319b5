#pragma once
// One TV channel as the media library lists it: title, path in the library
// and the channel number, split at its point into major and minor.

#include <string>

class KivMediaInterface;

class ChannelInfo {
public:
    ChannelInfo() = default;

    /// The channel's title.
    std::wstring getName() const { return m_name; }
    /// The channel's path in the media library.
    std::wstring getPath() const { return m_path; }
    /// The number before the point; -1 when unknown.
    int getMajor() const { return m_major; }
    /// The number after the point (0 without one); -1 when unknown.
    int getMinor() const { return m_minor; }
    /// Parses the library's channel-number text ("", "5", "12.3"); a part
    /// that holds no number leaves its field as it was.
    void setChannelNumber(const std::wstring& number);

private:
    friend class KivMediaInterface; // fills name and path from a search answer

    std::wstring m_name;
    std::wstring m_path;
    int m_major{-1};
    int m_minor{-1};
};
