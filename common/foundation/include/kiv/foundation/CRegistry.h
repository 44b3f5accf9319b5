#pragma once
// Typed access to the machine-wide settings under "Software\Dorvane\Kiv".
// Every operation opens the key, does one thing and closes it; a false
// result leaves the out-argument unchanged. Nothing is logged or thrown.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

using DWORD = uint32_t;

class CRegistry {
public:
    virtual ~CRegistry() = default;
    virtual bool setDWORD(const std::wstring& key, const std::wstring& name, DWORD value) = 0;
    virtual bool setString(const std::wstring& key, const std::wstring& name, const std::wstring& value) = 0;
    virtual bool getDWORD(const std::wstring& key, const std::wstring& name, DWORD& value) = 0;
    /// Fails for a value of 1,024 characters or more.
    virtual bool getString(const std::wstring& key, const std::wstring& name, std::wstring& value) = 0;
    /// Adds the key's REG_SZ and REG_DWORD values ("%d") to values.
    virtual void getValues(const std::wstring& key, std::map<std::wstring, std::wstring>& values) = 0;

    /// The module's accessor, created on first use.
    static std::shared_ptr<CRegistry> getInstance();
};

/// CRegistry::getDWORD on the module's accessor.
bool readRegistryDWORD(const std::wstring& key, const std::wstring& name, DWORD& value);
/// CRegistry::getString on the module's accessor: false, with value untouched,
/// when the key or the value is missing or the value takes more than 2048
/// bytes as UTF-16 (terminating zero included).
bool registryGetString(const std::wstring& key, const std::wstring& name, std::wstring& value);
/// CRegistry::setDWORD on the module's accessor (the key is created when missing).
bool writeRegistryDWORD(const std::wstring& key, const std::wstring& name, DWORD value);
/// The same read as registryGetString: a REG_SZ value of at most 2048 bytes;
/// false, with value untouched, otherwise.
bool readRegistryString(const std::wstring& key, const std::wstring& name, std::wstring& value);
/// CRegistry::setString on the module's accessor (the key is created when
/// missing): whether the value was written.
bool writeRegistryString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
