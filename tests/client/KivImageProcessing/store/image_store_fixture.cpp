// Leaves a thumbnail database under $KIV_ROOT for the sqlite3 checks:
// "replace" stores pictures of the same sizes with the cropping switched back
// and forth; "load" adds 1,000 pictures from four threads at once. Prints the
// file's path; exits 1 when an operation failed.
#include "kiv/imagestore/CKivTar.h"

#include "kiv/platform/Text.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    CKivTar store;
    if (!store.LoadTar()) {
        std::fprintf(stderr, "LoadTar failed\n");
        return 1;
    }
    std::atomic<int> failures{0};
    const std::string picture(3000, 'p');
    if (mode == "replace") {
        for (int round = 0; round < 6; ++round)
            for (int key = 0; key < 10; ++key)
                for (int size : {64, 160}) {
                    const std::wstring path = L"/media/photo" + std::to_wstring(key) + L".jpg";
                    if (!store.AddFileBytes(path, size, size, 1000 + round, picture.data(),
                                            static_cast<int32_t>(picture.size()), round % 2 == 1, L"m"))
                        ++failures;
                }
    } else if (mode == "load") {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 250; ++i) {
                    const std::wstring path = L"/load/t" + std::to_wstring(t) + L"/" + std::to_wstring(i) + L".mp4";
                    if (!store.AddFileBytes(path, 120, 90, 5000 + i, picture.data(),
                                            static_cast<int32_t>(picture.size()), (i & 1) != 0, L"id"))
                        ++failures;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    } else {
        std::fprintf(stderr, "usage: image_store_fixture replace|load\n");
        return 2;
    }
    std::printf("%s\n", kiv::platform::wideToUtf8(store.getPath()).c_str());
    if (failures.load() != 0) {
        std::fprintf(stderr, "%d operations failed\n", failures.load());
        return 1;
    }
    return 0;
}
