#pragma once
// Handlers of a satellite's services. A satellite owns the handler that it is
// given with AddService and deletes it when the service is replaced or gone.

#include "kiv/vek/VekException.h"

#include "kiv/platform/OleAuto.h"

/// A service handler: gets the requesting satellite's name, the parameters
/// and the result to fill, and returns the request's return code.
class VEK_EXPORT VekSatelliteDelegateGeneric {
public:
    virtual ~VekSatelliteDelegateGeneric();
    /// Answers one request.
    virtual int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) = 0;
    /// The form a satellite in directory mode calls: the connection handle
    /// of the request first. The default ignores it.
    virtual int InvokeWithConnection(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result);
};

/// A handler that calls a plain function.
class VEK_EXPORT VekSatelliteDelegateFunction : public VekSatelliteDelegateGeneric {
public:
    using Function = int (*)(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    explicit VekSatelliteDelegateFunction(Function function) : m_function(function) {}
    ~VekSatelliteDelegateFunction() override;
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override;

private:
    Function m_function{nullptr};
};

/// A handler that calls a member function of an object it does not own.
template <typename T>
class VekSatelliteDelegateMember : public VekSatelliteDelegateGeneric {
public:
    using Method = int (T::*)(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    VekSatelliteDelegateMember(T* object, Method method) : m_object(object), m_method(method) {}
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        return (m_object->*m_method)(source, parameters, result);
    }

private:
    T* m_object{nullptr};
    Method m_method{nullptr};
};
