#pragma once

#include "KivDll.h"

/// A module that exports KivMain: its module thread runs the module's own
/// event loop until Close makes it return.
class QtKivDll : public KivDll {
public:
    QtKivDll(DllManager& manager, std::wstring name, void* library);

protected:
    int runModule(const std::string& arguments) override;
    void closeModule() override;
};
