#include "QtKivDll.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"

QtKivDll::QtKivDll(DllManager& manager, std::wstring name, void* library) : KivDll(manager, std::move(name), library)
{
}

int QtKivDll::runModule(const std::string& arguments)
{
    auto main = reinterpret_cast<kiv::module::KivMainFunction>(symbol(kiv::module::kKivMainName));
    if (!main) {
        logError(L"Failed to get main function: %ls", loaderError().c_str());
        return -1;
    }
    const int result = main(arguments.c_str());
    logInfo(L"[QtKivDll] %ls init returned %d", name().c_str(), result);
    return result;
}

void QtKivDll::closeModule()
{
    auto close = reinterpret_cast<kiv::module::QtCloseFunction>(symbol(kiv::module::kCloseName));
    if (close)
        close();
    else
        logError(L"Failed to get close function: %ls", loaderError().c_str());
}
