#pragma once

#include <initializer_list>
#include <string>
#include <vector>

/// Shared libraries opened together on the first use of one of their
/// functions, so that a process that never needs them does not map them
/// (with the libraries they bring) at start. The forwarding functions that
/// use it look each real function up once. A library that does not open is
/// logged once; its symbols are then null and the forwarders answer as the
/// library does when it cannot do the work.
class OnDemandLibraries {
public:
    /// Opens the libraries, by file name, in the order given (dependencies first).
    explicit OnDemandLibraries(std::initializer_list<const char*> names);
    ~OnDemandLibraries();
    OnDemandLibraries(const OnDemandLibraries&) = delete;
    OnDemandLibraries& operator=(const OnDemandLibraries&) = delete;

    /// The symbol of the library at index (in the constructor's order), null
    /// when that library did not open or lacks it (logged).
    void* symbol(std::size_t index, const char* name) const;
    /// symbol() as the function it is: Function is the declaration of name
    /// that the forwarder stands in for, so the real one has its type.
    template <typename Function>
    Function* function(std::size_t index, const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(index, name));
    }

private:
    std::vector<void*> m_handles;
    std::vector<std::string> m_names;
};
