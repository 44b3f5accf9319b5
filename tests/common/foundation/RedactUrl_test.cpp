#include "kiv/foundation/RedactUrl.h"

#include <gtest/gtest.h>

TEST(RedactUrl, DropsUserInfoAndFragmentAndHidesTheQuery)
{
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"http://user:secret@example.org/a/b?token=123", "http://example.org/a/b?\xE2\x80\xA6"},
        {"https://example.org:8443/x", "https://example.org:8443/x"},
        {"http://example.org/x?", "http://example.org/x?\xE2\x80\xA6"},
        {"http://u:p@host", "http://host"},
        {"http://u:p@host?k=v", "http://host?\xE2\x80\xA6"},
        {"rtsp://a@b@host:554/live", "rtsp://host:554/live"},
        {"http://host/path@not-user-info", "http://host/path@not-user-info"},
        {"http://host/a#frag?x", "http://host/a"},
        {"/local/file.mp3", "/local/file.mp3"},
        {"file.mp3?x=1", "file.mp3?\xE2\x80\xA6"},
        {"", ""},
        {"://@x", "://x"},
        {"mms://host/s\xFF\xFE", "mms://host/s\xFF\xFE"}, // bytes pass as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactUrl(c.url), c.logged) << c.url;
}
