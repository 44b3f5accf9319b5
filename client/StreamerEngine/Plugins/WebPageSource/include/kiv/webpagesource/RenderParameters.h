#pragma once

#include <QString>

namespace kiv::webpagesource {

/// What a medium's parameter string asks of the page renderer: the picture
/// size, its offset within the page, focus on the page's player, cookies.
struct RenderParameters {
    static constexpr int kDefaultWidth = 854;
    static constexpr int kDefaultHeight = 480;
    static constexpr int kMinSize = 16;
    static constexpr int kMaxWidth = 3840;
    static constexpr int kMaxHeight = 2160;

    int x{0};
    int y{0};
    int width{kDefaultWidth};
    int height{kDefaultHeight};
    /// "r=e".
    bool focusVideo{false};
    /// "c": "name=value" pairs joined by ";".
    QString cookies;

    /// Applies the keys x, y, w, h, r and c of parameters (a URL query whose
    /// values are percent-decoded once more) over the current values. A
    /// picture outside 16..3840 x 16..2160, or an offset outside 0..3840 x
    /// 0..2160, falls back to the default (each frame, and the page behind
    /// it, is allocated from these figures), with a warning.
    void read(const QString& parameters);
};

} // namespace kiv::webpagesource
