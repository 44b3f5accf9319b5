#pragma once
// The recorder's key/value settings (table Config); each call uses its own
// database object. Keys and values are bound parameters.

#include <string>

namespace Config {

/// 0 and value; 103 (value untouched) when no row has key; 102 when the statement fails.
int Get(const std::wstring& key, std::wstring& value);
/// Changes an existing key: 0 when a row changed, 103 when none has key, 102 on failure.
int Set(const std::wstring& key, const std::wstring& value);
/// The value, or empty when the key is missing or the statement fails.
std::wstring GetString(const std::wstring& key);
/// Updates the key's row, or inserts one when there is none.
void SetString(const std::wstring& key, const std::wstring& value);

} // namespace Config
