/*
 * Searches this process's memory map line by line and stops at the first match.
 */
#include "ProcMaps.h"

#include <fstream>

bool mappedInThisProcess(const std::string& fragment)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}
