#pragma once
// A widget's own store of named text settings.

namespace kiv::zumlet {

class ZumletSettingsManager {
public:
    /// Null when the name has no value; valid until the next write.
    virtual const char* read(const char* name) = 0;
    virtual void write(const char* name, const char* value) = 0;
    virtual ~ZumletSettingsManager() = default;
};

} // namespace kiv::zumlet
