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
    // Queued: a module may ask from its own thread while the host is still
    // loading the others, before the application's event loop runs, and an
    // exit asked then would be forgotten when the loop starts (the host
    // then stayed up with the module gone).
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
