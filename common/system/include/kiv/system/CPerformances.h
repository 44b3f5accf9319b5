#pragma once
// Processor load and memory figures of the PC and of the calling process. One
// process-wide instance holds a processor part (with an optional sampler that
// keeps a moving average) and a memory part.

#include <boost/shared_ptr.hpp>

namespace kiv::system {

class CPerformancesImpl;

class CPerformances {
public:
    class CCPUManagement;
    class CMemoryManagement;

    /// Releases both parts.
    virtual ~CPerformances();
    CPerformances(const CPerformances&) = delete;
    CPerformances& operator=(const CPerformances&) = delete;

    /// The process-wide instance, created on first use.
    static boost::shared_ptr<CPerformancesImpl> getInstance();

    /// The processor part.
    boost::shared_ptr<CCPUManagement> getCPUManagement() const { return m_cpu; }
    /// The memory part.
    boost::shared_ptr<CMemoryManagement> getMemoryManagement() const { return m_memory; }

protected:
    CPerformances(boost::shared_ptr<CCPUManagement> cpu, boost::shared_ptr<CMemoryManagement> memory);

    boost::shared_ptr<CCPUManagement> m_cpu;
    boost::shared_ptr<CMemoryManagement> m_memory;
};

} // namespace kiv::system
