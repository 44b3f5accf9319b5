#pragma once

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"

/// CRegistry on the registry store's local-machine hive.
class CRegistryImpl : public CRegistry {
public:
    /// On the default store, or on store for tests.
    explicit CRegistryImpl(kiv::platform::Registry store = kiv::platform::Registry());

    bool setDWORD(const std::wstring& key, const std::wstring& name, DWORD value) override;
    bool setString(const std::wstring& key, const std::wstring& name, const std::wstring& value) override;
    bool getDWORD(const std::wstring& key, const std::wstring& name, DWORD& value) override;
    bool getString(const std::wstring& key, const std::wstring& name, std::wstring& value) override;
    void getValues(const std::wstring& key, std::map<std::wstring, std::wstring>& values) override;

    /// Refuses a null pointer or a count below 1 (no key is created).
    virtual bool setBinary(const std::wstring& key, const std::wstring& name, const unsigned char*& data, DWORD& count);
    /// data receives a new[] array of exactly the value's size; the caller frees it with delete[].
    virtual bool getBinary(const std::wstring& key, const std::wstring& name, unsigned char*& data, DWORD& count);

private:
    kiv::platform::Registry m_store;
};
