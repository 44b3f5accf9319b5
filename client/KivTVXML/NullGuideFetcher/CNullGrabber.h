#pragma once
// The null grabber's one object: the cached base folder of the guide files
// and the channel map that setChannelList writes. Nothing is fetched.

#include <map>
#include <mutex>
#include <string>

namespace kiv::guide {

class CNullGrabber {
public:
    /// The base folder ("<data folder>/KivTV", created), "." when there is none.
    std::string baseFolder();
    /// "<base>/Data/<type>", created with its parents.
    std::string lineupFolder(const std::string& type);
    /// Rewrites "channelmap.txt" of the lineup from every channel whose text
    /// holds "/#/"; removes it when none does. Always 0.
    int setChannelList(const std::string& type, const std::map<std::wstring, std::wstring>& channels);

private:
    std::mutex m_lock;
    std::string m_baseFolder;
};

} // namespace kiv::guide
