#pragma once
// What the channel scan screen needs of the live picture of the tuner being
// scanned. The capture input offers its scan services only while the tuner
// is open, so a scan always starts by opening this preview on the tuner.

#include <string>

class QWidget;

class ScanPreview {
public:
    virtual ~ScanPreview() = default;
    /// The widget that shows the picture, placed in the screen's preview
    /// area; null when the preview shows nothing (the area then stays empty).
    virtual QWidget* widget() = 0;
    /// True when the tuner is open and its picture runs.
    virtual bool openAndStartPreviewer(const std::wstring& tunerPath) = 0;
    virtual void stopPreviewer() = 0;
};
