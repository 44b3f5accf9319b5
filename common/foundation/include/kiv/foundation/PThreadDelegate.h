#pragma once
// Bodies of PThread: a member function of an owner, or a free function.

#include <cstdint>

/// The argument handed to a thread body: a pointer-sized value.
using PThreadArg = intptr_t;

/// Abstract body of a thread.
class PThreadDelegateGeneric {
public:
    virtual ~PThreadDelegateGeneric() = default;
    /// Runs the body with the thread argument; the result is the thread's.
    virtual int run(PThreadArg arg) = 0;
    /// A new heap copy, owned by the caller.
    virtual PThreadDelegateGeneric* clone() const = 0;
};

/// Runs a member function of an owner that it does not own.
template <typename T>
class PThreadDelegateMember : public PThreadDelegateGeneric {
public:
    using Method = int (T::*)(PThreadArg);
    PThreadDelegateMember(T* object, Method method) : m_object(object), m_method(method) {}
    int run(PThreadArg arg) override { return (m_object->*m_method)(arg); }
    PThreadDelegateGeneric* clone() const override { return new PThreadDelegateMember(m_object, m_method); }

private:
    T* m_object;
    Method m_method;
};

/// Runs a free function.
class PThreadDelegateFunction : public PThreadDelegateGeneric {
public:
    using Function = int (*)(PThreadArg);
    explicit PThreadDelegateFunction(Function function) : m_function(function) {}
    int run(PThreadArg arg) override { return m_function(arg); }
    PThreadDelegateGeneric* clone() const override { return new PThreadDelegateFunction(m_function); }

private:
    Function m_function;
};
