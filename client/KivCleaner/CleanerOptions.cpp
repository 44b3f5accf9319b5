#include "CleanerOptions.h"

CleanerOptions CleanerOptions::parse(const std::vector<std::string>& arguments)
{
    // The options were looked for in the whole command line, not word by word.
    std::string line;
    for (const std::string& word : arguments)
        line += word + " ";
    CleanerOptions options;
    options.quiet = line.find("/quiet") != std::string::npos;
    options.keepFolders = line.find("/keepfolders") != std::string::npos;
    options.upgrade1 = line.find("/upgrade1") != std::string::npos;
    return options;
}
