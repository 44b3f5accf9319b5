#pragma once
// Installs a module logger at DEBUG for one test and hands back what it wrote.

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Places.h"

#include "TempRoot.h"

#include <memory>
#include <string>

class LogCapture {
public:
    LogCapture() : m_logger(std::make_shared<CBBLog>(L"Capture.log", false, 0x1000000))
    {
        m_logger->setLogLevel(LOG_DEBUG);
        setModuleLogger(m_logger);
    }
    ~LogCapture() { setModuleLogger(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Everything logged so far; ends the capture (the writer is flushed).
    std::string text()
    {
        if (m_logger) {
            setModuleLogger(nullptr);
            m_logger.reset(); // writes every queued line
        }
        return readFileBytes(kiv::platform::logFolder() + "/Capture.log");
    }

    /// How often needle occurs in what was logged.
    int count(const std::string& needle)
    {
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    std::shared_ptr<CBBLog> m_logger;
};
