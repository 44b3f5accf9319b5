#pragma once
// The service link's performance index of this computer, turned into the
// setup wizard's warnings about video streaming.

class VekSatellite;

class VekClientInterface {
public:
    /// Below this index the computer may not stream video at all (422).
    static constexpr double kVeryBadIndex = 5.5;
    /// Below this index the quality of video streams may suffer (423).
    static constexpr double kBadIndex = 7.0;

    /// satellite: the program's bus satellite, not owned; may be null.
    explicit VekClientInterface(VekSatellite* satellite) : m_satellite(satellite) {}

    /// Sends "GetPerformanceIndex" to "Any" and throws the warning its index
    /// calls for; returns normally at kBadIndex or more, for an index that
    /// does not compare (NaN) and for an answer that cannot be read (logged).
    /// No satellite or an undelivered request throws KivAPIReInstallException.
    void checkPerformances() const;

private:
    VekSatellite* m_satellite{nullptr};
};
