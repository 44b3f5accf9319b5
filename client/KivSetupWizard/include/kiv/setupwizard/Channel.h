#pragma once
// A channel found by a TV scan, as the scan callbacks hand it to the scan
// screen and the channels page; queued signals carry it by value.

#include "kiv/foundation/CStdStr.h"

#include <QHash>
#include <QMetaType>
#include <QString>

using CStdString = CStdStr<wchar_t>;

struct Channel {
    CStdString name;
    /// The text that tunes the channel; the key of a scan's final list.
    CStdString path;
    int signalQuality{-1};
    /// -1 when unknown.
    int majorNumber{-1};
    int minorNumber{-1};
    /// True for every channel a scan reports.
    bool flag{true};
};

inline uint qHash(const CStdString& key, uint seed = 0) { return qHash(QString::fromStdWString(key), seed); }

/// A scan's channels by path.
using ChannelHash = QHash<CStdString, Channel>;

Q_DECLARE_METATYPE(CStdString)
Q_DECLARE_METATYPE(Channel)
Q_DECLARE_METATYPE(ChannelHash)
