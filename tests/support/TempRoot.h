#pragma once
// A fresh $KIV_ROOT (and $HOME) for one test, removed afterwards, so that no
// test sees another's registry store, logs or data.

#include <string>

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    /// The root folder ($KIV_ROOT).
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_oldRoot, m_oldHome;
    bool m_hadRoot{false}, m_hadHome{false};
};

/// Reads a whole file; empty when missing.
std::string readFileBytes(const std::string& path);
/// Folder of the built programs (bin/).
std::string binDir();
