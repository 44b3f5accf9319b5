#pragma once
// The settings of one widget: "<data>/Zumlets/<id>.cfg", names in plain text,
// values enciphered (ValueCipher). The file is read once at construction and
// rewritten whole by every write, through a temporary file renamed over it.

#include "kiv/zumlet/ConfigFile.h"
#include "kiv/zumlet/ValueCipher.h"
#include "kiv/zumlet/ZumletSettingsManager.h"

#include <map>
#include <memory>
#include <string>

namespace kiv::zumlet {

class SettingsManager : public ZumletSettingsManager {
public:
    /// Reads the widget's file; an id that isValidZumletId refuses keeps its
    /// settings in memory only.
    explicit SettingsManager(std::string zumletId);

    const char* read(const char* name) override;
    void write(const char* name, const char* value) override;

    /// Rewrites the file from the stored values; false (logged, the old file
    /// untouched) when it cannot be written.
    bool save();
    const std::string& filePath() const { return m_filePath; }

    /// 1 to 64 of [A-Za-z0-9._-], not starting with '.': safe as a file name.
    static bool isValidZumletId(const std::string& id);

private:
    std::string m_zumletId;
    std::string m_filePath;
    std::unique_ptr<ValueCipher> m_cipher;
    ConfigFile m_file;
    std::map<std::string, std::string> m_values;
};

} // namespace kiv::zumlet
