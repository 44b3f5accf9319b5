// The thread pool's scheduling calls as the UPnP layer wraps them: bounds
// are the system's, a thread's parameters change whenever asked to, and a
// refused call is refused every time. Linked with the same wraps as the
// library, so these calls go through them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <thread>

extern "C" int __real_sched_get_priority_min(int policy);
extern "C" int __real_sched_get_priority_max(int policy);

namespace {

int currentPolicy()
{
    int policy = -1;
    sched_param param{};
    EXPECT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    return policy;
}

} // namespace

TEST(UpnpThreadPriority, BoundsAreTheSystemsAskedOrKept)
{
    for (int policy : {SCHED_OTHER, SCHED_FIFO, SCHED_RR, SCHED_BATCH, SCHED_IDLE}) {
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(sched_get_priority_min(policy), __real_sched_get_priority_min(policy)) << policy;
            EXPECT_EQ(sched_get_priority_max(policy), __real_sched_get_priority_max(policy)) << policy;
        }
    }
    for (int policy : {-1, 99, 1000}) {
        for (int round = 0; round < 2; ++round) {
            errno = 0;
            EXPECT_EQ(sched_get_priority_min(policy), -1) << policy;
            EXPECT_EQ(errno, EINVAL) << policy;
        }
    }
}

TEST(UpnpThreadPriority, EveryChangeTakesEffectAndRepeatsAreHarmless)
{
    // On a thread of its own: the test's thread keeps its scheduling.
    std::thread([] {
        const sched_param zero{0};
        const sched_param bad{5}; // SCHED_OTHER and SCHED_BATCH take only 0
        const pthread_t self = pthread_self();
        EXPECT_EQ(pthread_setschedparam(self, SCHED_OTHER, &zero), 0);
        EXPECT_EQ(pthread_setschedparam(self, SCHED_OTHER, &zero), 0);
        EXPECT_EQ(currentPolicy(), SCHED_OTHER);
        EXPECT_EQ(pthread_setschedparam(self, SCHED_BATCH, &zero), 0);
        EXPECT_EQ(currentPolicy(), SCHED_BATCH);
        EXPECT_EQ(pthread_setschedparam(self, SCHED_BATCH, &zero), 0);
        EXPECT_EQ(currentPolicy(), SCHED_BATCH);
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(pthread_setschedparam(self, SCHED_OTHER, &bad), EINVAL);
        EXPECT_EQ(currentPolicy(), SCHED_BATCH);
        EXPECT_EQ(pthread_setschedparam(self, SCHED_OTHER, &zero), 0);
        EXPECT_EQ(currentPolicy(), SCHED_OTHER);
    }).join();
}
