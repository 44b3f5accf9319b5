// libupnp's thread pool sets a worker's scheduling parameters before each
// job and asks for the policy's priority bounds every time: five system
// calls a job, though its threads only ever run at one priority. libKivUpnp.so
// links the archive with those calls wrapped (-Wl,--wrap): a policy's bounds
// are asked once, and a thread's own parameters are set only when they
// differ from what they were last set to through here. Only libupnp's
// threads come here, and nothing else changes their scheduling.

#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace {

constexpr int kPolicies = 8;              // SCHED_OTHER .. SCHED_DEADLINE
constexpr int kUnknown = -2147483647 - 1; // no bound asked yet

std::atomic<int> g_minimum[kPolicies] = {kUnknown, kUnknown, kUnknown, kUnknown,
                                         kUnknown, kUnknown, kUnknown, kUnknown};
std::atomic<int> g_maximum[kPolicies] = {kUnknown, kUnknown, kUnknown, kUnknown,
                                         kUnknown, kUnknown, kUnknown, kUnknown};

/// What this thread's parameters were last set to here.
struct Applied {
    bool known = false;
    int policy = 0;
    int priority = 0;
};
thread_local Applied t_applied;

/// The bound from cache, else asked and kept; errors are not kept.
int bound(std::atomic<int>* cache, int policy, int (*ask)(int))
{
    if (policy < 0 || policy >= kPolicies)
        return ask(policy);
    int value = cache[policy].load(std::memory_order_relaxed);
    if (value == kUnknown) {
        value = ask(policy);
        if (value != -1)
            cache[policy].store(value, std::memory_order_relaxed);
    }
    return value;
}

} // namespace

extern "C" {

int __real_sched_get_priority_min(int policy);
int __real_sched_get_priority_max(int policy);
int __real_pthread_setschedparam(pthread_t thread, int policy, const struct sched_param* param);

int __wrap_sched_get_priority_min(int policy)
{
    return bound(g_minimum, policy, __real_sched_get_priority_min);
}

int __wrap_sched_get_priority_max(int policy)
{
    return bound(g_maximum, policy, __real_sched_get_priority_max);
}

int __wrap_pthread_setschedparam(pthread_t thread, int policy, const struct sched_param* param)
{
    const bool self = param && pthread_equal(thread, pthread_self());
    if (self && t_applied.known && t_applied.policy == policy && t_applied.priority == param->sched_priority)
        return 0;
    const int rc = __real_pthread_setschedparam(thread, policy, param);
    if (self) {
        t_applied.known = rc == 0;
        t_applied.policy = policy;
        t_applied.priority = param->sched_priority;
    }
    return rc;
}

} // extern "C"
