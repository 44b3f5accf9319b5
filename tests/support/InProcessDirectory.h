#pragma once
// The project's bus directory (VekDirectory.so) loaded into a test process,
// once per process; each test starts it with `initialize` and stops it with
// `close`. Tests that use it run in a private network namespace, since the
// directory binds its fixed port.

#include <dlfcn.h>

#include <string>

struct InProcessDirectory {
    using EntryPoint = int (*)(int);
    EntryPoint initialize{nullptr};
    EntryPoint close{nullptr};
    /// Why loading failed; empty when both entry points were found.
    std::string error;

    /// The module at path, loaded by the first call (later paths are ignored).
    static InProcessDirectory& get(const std::string& path)
    {
        static InProcessDirectory directory = load(path);
        return directory;
    }

private:
    static InProcessDirectory load(const std::string& path)
    {
        InProcessDirectory d;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            d.error = ::dlerror();
            return d;
        }
        d.initialize = reinterpret_cast<EntryPoint>(::dlsym(module, "Initialize"));
        d.close = reinterpret_cast<EntryPoint>(::dlsym(module, "Close"));
        if (!d.initialize || !d.close)
            d.error = "no Initialize or Close in " + path;
        return d;
    }
};
