#include "ServiceUnit.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Text.h"

#include <pwd.h>

namespace {

const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";
const char kDefaultFolder[] = "/etc/systemd/system";

bool isLowerOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Specifiers and variables are expanded in most unit settings; doubling keeps them literal.
std::string escapeSpecifiers(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

} // namespace

ServiceUnit::ServiceUnit(std::string name, std::string folder) : m_name(std::move(name)), m_folder(std::move(folder)) {}

std::string ServiceUnit::configuredFolder()
{
    std::wstring folder;
    CRegistryImpl registry;
    if (registry.getString(kConfigKey, L"service.unitFolder", folder) && !folder.empty())
        return kiv::platform::wideToFileName(folder);
    return kDefaultFolder;
}

bool ServiceUnit::isValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name[0] == '.' || name[0] == '-')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == ':' || c == '_' ||
                        c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool ServiceUnit::isValidUserName(const std::string& user)
{
    if (user.empty() || user.size() > 32 || !isLowerOrUnderscore(user[0]))
        return false;
    for (char c : user)
        if (!isLowerOrUnderscore(c) && !isDigit(c) && c != '-')
            return false;
    return getpwnam(user.c_str()) != nullptr;
}

bool ServiceUnit::isValidPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string ServiceUnit::quoteWord(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string ServiceUnit::text(const std::string& user, const std::string& launcherPath) const
{
    const std::size_t slash = launcherPath.rfind('/');
    const std::string workingFolder = slash == 0 ? "/" : launcherPath.substr(0, slash);
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=" + escapeSpecifiers(m_name) + "\n";
    unit += "After=network.target\n";
    unit += "\n[Service]\n";
    unit += "Type=simple\n";
    unit += "User=" + user + "\n";
    unit += "WorkingDirectory=" + escapeSpecifiers(workingFolder) + "\n";
    unit += "ExecStart=" + quoteWord(launcherPath) + " --fromService\n";
    unit += "Restart=always\n";
    unit += "RestartSec=60\n";
    unit += "\n[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

std::string ServiceUnit::path() const { return m_folder + "/" + unitName(); }
