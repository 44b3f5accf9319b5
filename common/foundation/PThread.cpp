/*
 * Runs a delegate on a new pthread and hands its int result to join. The delegate, argument and
 * priority live in shared data that the running thread keeps alive, while the PThread holds only a
 * weak reference, so it may be destroyed before the thread ends.
 */
#include "kiv/foundation/PThread.h"

#include <exception>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

/// Applies the priority to the calling thread; failures leave it at normal.
void applyPriority(int priority)
{
    if (priority > PThread::kIdlePriority)
        return;
    sched_param param{};
    param.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0)
        return;
    // The nice value of one thread is set through its thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

} // namespace

PThread::PThread(const pthread_attr_t* attributes, const PThreadDelegateGeneric& delegate, PThreadArg arg,
                 int priority)
{
    // The thread gets its own clone, so the caller's delegate need not outlive this call.
    start(attributes, delegate.clone(), arg, priority);
}

void PThread::start(const pthread_attr_t* attributes, PThreadDelegateGeneric* delegate, PThreadArg arg, int priority,
                    bool wait)
{
    m_thread = pthread_t{};
    m_finished = false;
    auto data = std::make_shared<ThreadData>(delegate, arg, priority);
    m_data = data;
    if (!wait) {
        // Without waiting, the local reference may be gone before the thread runs, so the thread
        // is handed a reference of its own on the heap.
        auto* owned = new std::shared_ptr<ThreadData>(data);
        if (pthread_create(&m_thread, attributes, &PThread::ownedEntry, owned) != 0) {
            delete owned;
            // No thread exists, so the destructor must not detach one.
            m_finished = true;
            throw std::exception();
        }
        return;
    }
    if (pthread_create(&m_thread, attributes, &PThread::threadEntry, this) != 0) {
        m_finished = true;
        throw std::exception();
    }
    // Keeps this object and the local reference alive until the new thread has locked m_data;
    // returning earlier could leave it an expired pointer.
    data->started.wait();
}

void* PThread::threadEntry(void* self)
{
    std::shared_ptr<ThreadData> data = static_cast<PThread*>(self)->m_data.lock();
    if (!data)
        return nullptr;
    // From here on the creator may return and even destroy the PThread:
    // this thread touches only its data.
    data->started.signal();
    applyPriority(data->priority);
    const int result = data->delegate->run(data->argument);
    data.reset();
    // The int travels inside the pointer value itself; join casts it back, so nothing is
    // allocated.
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

void* PThread::ownedEntry(void* owned)
{
    std::shared_ptr<ThreadData> data = std::move(*static_cast<std::shared_ptr<ThreadData>*>(owned));
    delete static_cast<std::shared_ptr<ThreadData>*>(owned);
    data->started.signal();
    applyPriority(data->priority);
    const int result = data->delegate->run(data->argument);
    data.reset();
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

int PThread::join(int* result)
{
    void* value = nullptr;
    const int rc = pthread_join(m_thread, &value);
    m_finished = true;
    if (rc == 0 && result)
        *result = static_cast<int>(reinterpret_cast<intptr_t>(value));
    return rc;
}

void PThread::detach()
{
    pthread_detach(m_thread);
    m_finished = true;
}

PThread::~PThread()
{
    // A thread neither joined nor detached is detached here, so the system reclaims its resources
    // when it ends.
    if (!m_finished)
        pthread_detach(m_thread);
    m_data.reset();
}
