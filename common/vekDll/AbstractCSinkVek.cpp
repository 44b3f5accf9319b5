#include "AbstractCSinkVek.h"

#include <new>

AbstractCSinkVek::~AbstractCSinkVek()
{
    SysFreeString(m_directory);
    SysFreeString(m_satelliteName);
}

void AbstractCSinkVek::store(BSTR& slot, BSTR value)
{
    BSTR copy = nullptr;
    if (value) {
        copy = SysAllocStringLen(value, SysStringLen(value));
        if (!copy)
            throw std::bad_alloc();
    }
    SysFreeString(slot);
    slot = copy;
}

void AbstractCSinkVek::SetDirectory(BSTR directory)
{
    std::lock_guard<std::mutex> lock(m_namesLock);
    store(m_directory, directory);
}

void AbstractCSinkVek::SetSatName(BSTR satelliteName)
{
    std::lock_guard<std::mutex> lock(m_namesLock);
    store(m_satelliteName, satelliteName);
}

BSTR AbstractCSinkVek::GetDirectory()
{
    std::lock_guard<std::mutex> lock(m_namesLock);
    return m_directory ? SysAllocStringLen(m_directory, SysStringLen(m_directory)) : nullptr;
}

BSTR AbstractCSinkVek::GetSatName()
{
    std::lock_guard<std::mutex> lock(m_namesLock);
    return m_satelliteName ? SysAllocStringLen(m_satelliteName, SysStringLen(m_satelliteName)) : nullptr;
}
