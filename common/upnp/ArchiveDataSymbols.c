/* Debian's libupnp.a is built as position-independent executable code: it
 * reaches two of the C library's data objects, stderr and in6addr_any, by
 * PC-relative addresses, which a shared object cannot take of another
 * library's data. Both are therefore defined here, hidden, so that those
 * references stay inside libKivUpnp.so: in6addr_any is all zeros as in the
 * C library, and stderr is set to the C library's own stream when the
 * library is loaded. No header declares them here, so the names are free. */

#include <dlfcn.h>

__attribute__((visibility("hidden"))) const unsigned char in6addr_any[16] = {0};
__attribute__((visibility("hidden"))) void* stderr = 0;

__attribute__((constructor)) static void takeTheLibraryStderr(void)
{
    void** real = (void**)dlsym(RTLD_DEFAULT, "stderr");
    stderr = real ? *real : 0;
}
