#pragma once
// The start at log-on. Windows starts what the Run value "Kiv" names when the
// user logs on; a Linux desktop starts what an XDG autostart entry names, so
// the Run value's writer adds or removes this entry beside the value:
// ${XDG_CONFIG_HOME:-~/.config}/autostart/kiv-launcher.desktop.

#include <string>

class AutoStartEntry {
public:
    /// Full path of the entry; empty when neither XDG_CONFIG_HOME nor HOME is set.
    static std::string path();
    /// Writes the entry that runs program with the single argument
    /// "/background"; false when it cannot be written.
    static bool write(const std::wstring& program);
    /// Removes the entry; true also when there was none.
    static bool remove();
    /// The entry's Exec value for program (quoted and escaped for the
    /// desktop-entry format); empty when program cannot be expressed there.
    static std::string execLine(const std::wstring& program);
    /// The launcher program of an installation folder: "<installDir>/bin/KivLauncher".
    static std::wstring launcherProgram(std::wstring installDir);
    /// The Run value "Kiv" that starts program: the program in double
    /// quotes, then " /background".
    static std::wstring runValue(const std::wstring& program);
};
