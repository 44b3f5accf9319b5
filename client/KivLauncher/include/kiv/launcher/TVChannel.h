#pragma once
// One TV channel as the desktop programs pass it between the tuner scan, the
// TV guide and the channel pages: a plain record whose copies hold every
// field. ChannelInfo stays the media library's own listing of a channel.

#include <cwchar>
#include <string>

struct TVChannel {
    std::wstring name;
    /// Identifies the channel for the preview and for matching scan results.
    std::wstring path;
    /// -1 when never measured.
    int signalQuality{-1};
    /// The number before the point; -1 when the channel has none.
    int major{-1};
    /// The number after the point; -1 when the channel has no number.
    int minor{-1};
    bool enabled{false};

    /// The numbers of a channel-number text: "5.2" gives 5 and 2, "7" gives
    /// 7 and 0, an empty text -1 and -1; a part that is not a whole number
    /// gives -1 for that number ("x.y": -1 and -1).
    static void parseNumbers(const std::wstring& text, int& major, int& minor)
    {
        if (text.empty()) {
            major = minor = -1;
            return;
        }
        const std::size_t dot = text.find(L'.');
        major = wholeNumber(text.substr(0, dot));
        minor = dot == std::wstring::npos ? 0 : wholeNumber(text.substr(dot + 1));
    }

    /// The decimal number that is the whole of part; -1 when it is not one.
    static int wholeNumber(const std::wstring& part)
    {
        if (part.empty())
            return -1;
        wchar_t* end = nullptr;
        const long value = std::wcstol(part.c_str(), &end, 10);
        return *end == L'\0' ? static_cast<int>(value) : -1;
    }
};
