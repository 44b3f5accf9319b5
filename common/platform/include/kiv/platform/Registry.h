#pragma once
// The registry store that stands where the Windows registry stood: one SQLite
// file, $KIV_ROOT/registry.db (created owner-only, 0600), holding both hives.
// Key paths are written with backslashes as the callers write them; key paths
// and value names are compared without ASCII case, as Windows does. Each
// operation is one short transaction, so several processes share the store
// safely; nothing is cached. Writes open the file and close it again; reads
// go through a connection kept open for the file, which sees every write
// committed before the read as a fresh one would, and is opened anew when
// the file is gone or replaced. The store never logs a value.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::platform {

enum class Hive { LocalMachine = 0, CurrentUser = 1 };

/// Value types, with the Windows numbers.
enum RegistryType : uint32_t { kRegSz = 1, kRegBinary = 3, kRegDword = 4 };

class Registry {
public:
    struct Value {
        std::string name;
        uint32_t type{0};
        std::string data; ///< the stored bytes
    };

    /// A store on file, or on $KIV_ROOT/registry.db (its name found anew at
    /// each operation) when file is empty.
    explicit Registry(Hive hive = Hive::LocalMachine, std::string file = std::string());

    /// Creates key and every missing level above it.
    bool createKey(const std::string& key) const;
    /// Creates the key when missing and sets the value.
    bool setValue(const std::string& key, const std::string& name, uint32_t type, const std::string& data) const;
    bool keyExists(const std::string& key) const;
    /// False for a missing key or value; the outputs are then unchanged.
    bool getValue(const std::string& key, const std::string& name, uint32_t& type, std::string& data) const;
    /// The values of a key in name order; false for a missing key.
    bool listValues(const std::string& key, std::vector<Value>& values) const;
    /// Deletes one value; true when it existed.
    bool deleteValue(const std::string& key, const std::string& name) const;
    /// Deletes a key with its values and sub-keys; true when it existed.
    bool deleteKey(const std::string& key) const;

    /// The file this store works on now.
    std::string file() const;
    /// Why the store at file() cannot be used, empty when it can: the
    /// file's name and SQLite's reason for a file that SQLite cannot open or
    /// read whole (truncated, overwritten, not readable by this user). A
    /// missing file is no fault: the first write makes it. Only reads, so a
    /// damaged file stays as it is for its owner to restore.
    std::string openError() const;
    /// The exit status of a program that stops because openError() is not empty.
    static constexpr int kUnusableExitStatus = 3;

    /// $KIV_ROOT/registry.db.
    static std::string defaultFile();
    /// Creates file owner-only (0600), with its folders, unless it exists;
    /// true when it exists afterwards. Other tables of the store use it too.
    static bool createStoreFile(const std::string& file);

    /// UTF-16LE bytes of text with its terminating 0, as REG_SZ holds it.
    static std::string encodeString(const std::wstring& text);
    /// Text of REG_SZ bytes up to the first 0 unit (or the end of the data).
    static std::wstring decodeString(const std::string& data);

private:
    Hive m_hive;
    std::string m_file;
};

} // namespace kiv::platform
