#pragma once
// The properties of one item of a search answer, by name, as text. The
// items of one library answer share its list of names and keep only their
// values, in the list's order: a listing holds thousands of items of the
// same dozen names, and a name copied into every item would be most of the
// answer's memory and of the time spent reading it.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SearchProperties {
public:
    using Names = std::vector<std::wstring>;

    SearchProperties() = default;
    /// Each pair a name and its value; a repeated name keeps its first value.
    SearchProperties(std::initializer_list<std::pair<std::wstring, std::wstring>> pairs);
    /// No value yet for any of the shared names.
    explicit SearchProperties(std::shared_ptr<const Names> names);

    /// The value of name; empty when it has none. A literal name is looked
    /// up as it is, without a text made of it: a listing reads a score of
    /// names of each of its thousands of items.
    const std::wstring& value(const std::wstring& name) const { return valueAt(find(name.data(), name.size())); }
    const std::wstring& value(const wchar_t* name) const;
    bool has(const std::wstring& name) const { return find(name.data(), name.size()) != kNone; }
    bool has(const wchar_t* name) const;
    /// The value of name, made (empty) when it has none.
    std::wstring& operator[](const std::wstring& name);
    /// Gives the name at position index of the shared names its value,
    /// unless that name already has one (a repeated name keeps the first
    /// value given).
    void setAt(std::size_t index, const wchar_t* text);

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    /// The position of name's value: the first of its places that has one.
    std::size_t find(const wchar_t* name, std::size_t length) const;
    const std::wstring& valueAt(std::size_t at) const;

    std::shared_ptr<const Names> m_names;
    std::vector<std::wstring> m_values;
    std::vector<bool> m_set;
};
