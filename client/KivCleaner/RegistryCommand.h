#pragma once

#include <string>
#include <vector>

/// The registry store reached through the kivreg command, so that the
/// clean-up tool links none of the system's libraries. Keys are written with
/// backslashes, in the local-machine hive.
class RegistryCommand {
public:
    /// Opens program at once: the clean-up may delete the folder it lies in.
    explicit RegistryCommand(std::string program);
    ~RegistryCommand();
    RegistryCommand(const RegistryCommand&) = delete;
    RegistryCommand& operator=(const RegistryCommand&) = delete;

    /// kivreg beside this program, else the one found in PATH.
    static std::string locate();

    /// The value's text; false when it is missing or kivreg cannot run.
    bool get(const std::string& key, const std::string& name, std::string& value) const;
    /// Deletes the key with its values and sub-keys; true when it existed.
    bool deleteKey(const std::string& key) const;
    /// Deletes one value; true when it existed.
    bool deleteValue(const std::string& key, const std::string& name) const;

private:
    int run(const std::vector<std::string>& arguments, std::string* output) const;

    std::string m_program;
    int m_programFd{-1};
};
