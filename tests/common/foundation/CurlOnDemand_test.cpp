/*
 * Checks that libcurl is absent from the process's mappings until the first curl call, and that
 * calls then work through to a real transfer. A temporary ten-byte file read over a file URL
 * serves as the source, so no network is needed.
 */
#include <curl/curl.h>

#include "ProcMaps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

size_t keep(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    // Returning any other count would make libcurl abort the transfer with a write error.
    return size * count;
}

} // namespace

// Its own program: the library stays loaded once a call has opened it.
TEST(CurlOnDemand, LibcurlIsMappedOnlyFromTheFirstCallWhichReachesIt)
{
    // Must come before any curl call, since the first one maps the library.
    EXPECT_FALSE(mappedInThisProcess("/libcurl"));
    char path[] = "/tmp/kiv-curl-on-demand.XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(10, write(descriptor, "0123456789", 10));
    close(descriptor);

    ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_DEFAULT));
    EXPECT_TRUE(mappedInThisProcess("/libcurl"));
    CURL* curl = curl_easy_init();
    ASSERT_NE(nullptr, curl);
    // One option of each kind of argument: text, number, offset, callback.
    std::string body;
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(curl, CURLOPT_URL, (std::string("file://") + path).c_str()));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    // Skipping six of the ten bytes leaves "6789", hence the download size of 4 below.
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(6)));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep));
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body));
    EXPECT_EQ(CURLE_OK, curl_easy_perform(curl));
    EXPECT_EQ("6789", body);
    curl_off_t size = 0;
    EXPECT_EQ(CURLE_OK, curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &size));
    EXPECT_EQ(4, size);
    EXPECT_STREQ("No error", curl_easy_strerror(CURLE_OK));
    curl_easy_cleanup(curl);
    std::remove(path);
}
