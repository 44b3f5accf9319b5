/*
 * Lets a handler be called with or without the connection: the form with it falls back on plain
 * Invoke, which the function delegate forwards to its stored function.
 */
#include "kiv/vek/VekSatelliteDelegate.h"

VekSatelliteDelegateGeneric::~VekSatelliteDelegateGeneric() = default;

int VekSatelliteDelegateGeneric::InvokeWithConnection(int /*connection*/, const wchar_t* source, const VARIANT& parameters,
                                                      VARIANT* result)
{
    return Invoke(source, parameters, result);
}

VekSatelliteDelegateFunction::~VekSatelliteDelegateFunction() = default;

int VekSatelliteDelegateFunction::Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    // An empty function gives -2, the code dispatch also uses for a missing handler.
    return m_function ? m_function(source, parameters, result) : -2;
}
