#pragma once
// A player's stream profile completed from the profile file it names: the
// base profile of "StreamProfiles/<profilename>.xml" fills the attributes the
// player did not send, and the file's supported profiles come back beside it.

#include "kiv/platform/OleAuto.h"

#include <map>
#include <string>

namespace kiv::streamerproxy {

class DiskStreamProfile {
public:
    /// The largest value a scaled attribute can hold (bits per second).
    static constexpr unsigned long long kMaxScaled = 4294967295ULL;

    /// Lower-cases the pair names, scales "bitrate" and the two tolerances
    /// from kbps to bps (clamped to 32 bits), completes the pairs from the
    /// named profile file and stores them back sorted by name. The file's
    /// supported profiles are appended to additional. Throws what the pair
    /// reader throws when profile is not a list.
    static void resolve(VARIANT& profile, VARIANT& additional);

    /// Reads the file of name into base (names and values lower-cased) and
    /// appends its supported profiles to additional; false when the name is
    /// not a plain file name, or the file is missing, malformed or holds no
    /// base profile. May throw std::logic_error when the profile folder
    /// cannot be made.
    static bool resolveStreamProfile(const std::string& name, std::map<std::string, std::string>& base,
                                     VARIANT& additional);

    /// A name that can only stand for a file in the profile folder: not
    /// empty, no path separator, drive colon, NUL or "..".
    static bool isPlainProfileName(const std::string& name);
};

} // namespace kiv::streamerproxy
