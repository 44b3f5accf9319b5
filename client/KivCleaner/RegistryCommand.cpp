/*
 * Reaches the registry store by running kivreg as a child process, one process per call, and
 * judges success by exit code 0. The program file is opened at construction and its descriptor
 * goes along with each run.
 */
#include "RegistryCommand.h"

#include "ChildProcess.h"

#include <climits>
#include <fcntl.h>
#include <unistd.h>

RegistryCommand::RegistryCommand(std::string program) : m_program(std::move(program))
{
    // A bare name such as "kivreg" has no path to open, so the descriptor stays -1.
    if (m_program.find('/') != std::string::npos)
        m_programFd = ::open(m_program.c_str(), O_RDONLY | O_CLOEXEC);
}

RegistryCommand::~RegistryCommand()
{
    if (m_programFd >= 0)
        ::close(m_programFd);
}

int RegistryCommand::run(const std::vector<std::string>& arguments, std::string* output) const
{
    std::vector<std::string> words{m_program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return ChildProcess::run(words, output, m_programFd);
}

std::string RegistryCommand::locate()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<std::size_t>(n));
        // For "/opt/kiv/bin/KivCleaner" this gives "/opt/kiv/bin/kivreg".
        path = path.substr(0, path.rfind('/') + 1) + "kivreg";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "kivreg";
}

bool RegistryCommand::get(const std::string& key, const std::string& name, std::string& value) const
{
    std::string output;
    if (run({"get", key, name}, &output) != 0)
        return false;
    // Only one line end is taken off, so a value that itself ends in a newline keeps it. On
    // failure value is left untouched.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    value = output;
    return true;
}

bool RegistryCommand::deleteKey(const std::string& key) const
{
    return run({"delete", key}, nullptr) == 0;
}

bool RegistryCommand::deleteValue(const std::string& key, const std::string& name) const
{
    return run({"delete", key, name}, nullptr) == 0;
}
