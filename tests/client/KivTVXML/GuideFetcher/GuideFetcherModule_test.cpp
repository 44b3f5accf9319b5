// GuideFetcher.so as the TV-guide module loads it: the fifteen exports by
// name and nothing else of ours visible.
#include "TempRoot.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(GuideFetcherModuleTest, TheFifteenExportsAreTheOnlyVisibleOnes)
{
    TempRoot root;
    // RTLD_NOW resolves the module's functions at load, so a missing one fails here and not at a
    // later call. RTLD_LOCAL keeps its names out of the global scope, so they are looked up
    // through the handle.
    void* module = ::dlopen(KIV_GUIDEFETCHER_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    for (const char* name : {"Open", "Close", "Configure", "update", "Scan", "AskAnt", "ShowDialogs", "IsUpdating",
                             "getProvidersList", "setProvider", "getProvider", "setLoginInfo", "setChannelList",
                             "getChannelRetrievalStatus", "cancelCurrentUpdate"})
        EXPECT_NE(::dlsym(module, name), nullptr) << name;
    using Status = int (*)(std::string, int*);
    using Plain = int (*)();
    // The compiler cannot check these casts: the pointer types must be kept equal to the module's
    // signatures by hand.
    auto open = reinterpret_cast<Plain>(::dlsym(module, "Open"));
    auto close = reinterpret_cast<Plain>(::dlsym(module, "Close"));
    auto status = reinterpret_cast<Status>(::dlsym(module, "getChannelRetrievalStatus"));
    ASSERT_TRUE(open && close && status);
    int progress = 7;
    // The order of calls matters: the same question gives -1 before Open and 404 after it.
    EXPECT_EQ(status("ATSC", &progress), -1);
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(status("ATSC", &progress), 404);
    EXPECT_EQ(close(), 0);
    ::dlclose(module);

    // Only the exports (and what the C++ runtime needs) are dynamic symbols.
    FILE* pipe = ::popen("nm -D --defined-only '" KIV_GUIDEFETCHER_MODULE "'", "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    int ours = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        // Mangled C++ names still contain the class name as plain text, so a simple search finds a
        // leaked class.
        EXPECT_EQ(text.find("CTitanGrabber"), std::string::npos) << text;
        EXPECT_EQ(text.find("CBBLog"), std::string::npos) << text;
        // nm marks a global function in the code section with T. A new export therefore changes
        // both this count and the list of names above.
        if (text.find(" T ") != std::string::npos)
            ++ours;
    }
    ::pclose(pipe);
    EXPECT_EQ(ours, 15);
}
