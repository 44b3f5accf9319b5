#include "PageServer.h"

#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>

using namespace kiv::streamer;

TEST(WebPageSourceModule, TheLoadedFactoryStreamsAPageAndTheModuleStaysMapped)
{
    kiv::test::PageServer server;
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    void* module = dlopen(KIV_WEBPAGE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Factory = InputPluginInterface* (*)(const char*);
    auto factory = reinterpret_cast<Factory>(dlsym(module, "InputPluginFactory"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(dlsym(module, "_ZN3kiv13webpagesource12HTMLRenderer4initEv"), nullptr) << "more than the factory exported";

    std::unique_ptr<InputPluginInterface> plugin(factory("WebPageSource"));
    ASSERT_NE(plugin, nullptr);
    MediumDescriptionInternal medium;
    medium.setUrl(("web2://w=320&h=240/" + server.url("square.html")).c_str());
    ErrorInternal error;
    ASSERT_TRUE(plugin->open(&medium, &error));
    OutputStreamDescriptionInternal description;
    plugin->getOutputStreamDescription(&description);
    ASSERT_EQ(description.getVideoDescription()->getWidth(), 320);
    ASSERT_TRUE(plugin->start());
    bool red = false;
    for (int i = 0; i < 24 * 60 && !red; ++i) {
        PACKETTYPE type;
        unsigned char* data;
        unsigned int size;
        uint64_t time, duration;
        void* context;
        bool flag;
        ASSERT_TRUE(plugin->readFrame(type, data, size, time, duration, context, flag));
        if (type == VIDEO) {
            ASSERT_EQ(size, 320U * 240 * 4);
            uint32_t pixel;
            std::memcpy(&pixel, data + (70 * 320 + 60) * 4, 4);
            red = pixel == 0xFFFF0000;
        }
        plugin->freeFrame(data, context);
    }
    EXPECT_TRUE(red) << "the page never showed";
    plugin->close();
    plugin.reset();
    // The renderer is deleted later on the main thread, with code of the module.
    dlclose(module);
    EXPECT_NE(dlopen(KIV_WEBPAGE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module was unmapped";
}
