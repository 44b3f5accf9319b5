#pragma once
// A reported stream with the medium's information from the library, which
// chooses its category and the names recorded with it.

#include "kiv/stats/CStreamInfo.h"

#include "kiv/platform/OleAuto.h"

class IStatDB;

class CStreamInfoEx : public CStreamInfo {
public:
    ~CStreamInfoEx() override = default;

    /// Reads the nine elements [login, mediumId, start DATE, duration,
    /// bitrate, deviceType, deviceName, streamType, streamFormat] of a
    /// VARIANT array (more are ignored); throws VekException on too few
    /// elements or a wrong type.
    static CStreamInfoEx fromVariant(const VARIANT& parameters);

    /// Classifies the stream by mediumInfo and records it in database: false
    /// when the information has no type or the database refuses; true when
    /// recorded, and for an unknown type (nothing recorded).
    bool record(IStatDB& database) const;

    /// The medium's [name, value] pairs; not owned, null until attached.
    const VARIANT* mediumInfo{nullptr};
};
