#pragma once
// The firewall exception list: a table "firewall" in the registry store, one
// record per program, written by "KivLauncher -firewalladd name path". It is
// a record of what the installation asks to be let through; nothing is
// written into the system's firewall.

#include <string>

class FirewallExceptions {
public:
    /// The table in file, or in $KIV_ROOT/registry.db when file is empty.
    explicit FirewallExceptions(std::string file = std::string());

    /// Adds (or replaces) the record of path under the display name name:
    /// any IP version, all scopes, enabled. 0, or a non-zero error code
    /// (logged as "Failed to add Firewall exception for ...").
    int add(const std::wstring& name, const std::wstring& path) const;
    /// The display name stored for path; false when there is none.
    bool find(const std::wstring& path, std::wstring& name) const;

    /// Values of the record's fields.
    static constexpr int kIpVersionAny = 2;
    static constexpr int kScopeAll = 0;

private:
    std::string m_file;
};
