#include "kiv/module/KivModuleBaseQT.h"

#include "kiv/foundation/CBBLog.h"

#include <QCoreApplication>

namespace {
constexpr int64_t kModuleLogSizeLimit = 0x80000;
}

KivModuleBaseQT::KivModuleBaseQT(const std::wstring& name)
    : QObject(nullptr), m_name(name), m_logger(std::make_shared<CBBLog>(name + L".log", false, kModuleLogSizeLimit))
{
    setModuleLogger(m_logger);
    logDebug(L"KivModuleBaseQT %ls", m_name.c_str());
}

KivModuleBaseQT::~KivModuleBaseQT()
{
    logDebug(L"~KivModuleBaseQT %ls", m_name.c_str());
    m_logger.reset();
}

void KivModuleBaseQT::quit()
{
    if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}
