// The network camera addresses the webcam pages accept, complete and show.
#include "kiv/controlpanel/WebcamUrl.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* typed;
    const char* completed;
    bool valid;
    const char* shown;
};

TEST(WebcamUrl, CompletedValidatedAndShownWithoutUserInfo)
{
    const UrlCase cases[] = {
        // No scheme: "http://" in front, then accepted.
        {"192.168.0.1/cam.cgi", "http://192.168.0.1/cam.cgi", true, "http://192.168.0.1/cam.cgi"},
        {"http://192.168.0.1/cam.cgi", "http://192.168.0.1/cam.cgi", true, "http://192.168.0.1/cam.cgi"},
        {"http://u:secret@192.168.0.1/cam.cgi", "http://u:secret@192.168.0.1/cam.cgi", true, "http://192.168.0.1/cam.cgi"},
        {"u:secret@192.168.0.1/cam.cgi", "http://u:secret@192.168.0.1/cam.cgi", true, "http://192.168.0.1/cam.cgi"},
        {"http://camera.example.com:8080/video?x=1&y=2", "http://camera.example.com:8080/video?x=1&y=2", true,
         "http://camera.example.com:8080/video?x=1&y=2"},
        {"http://10.0.0.7", "http://10.0.0.7", true, "http://10.0.0.7"},
        // Refused: a ".local" host, a bad port, a port glued to a path, an
        // address out of range, another scheme, a blank inside.
        {"http://camera.local/cam.cgi", "http://camera.local/cam.cgi", false, "http://camera.local/cam.cgi"},
        {"http://u:secret@camera.local/cam.cgi", "http://u:secret@camera.local/cam.cgi", false, "http://camera.local/cam.cgi"},
        {"http://192.168.0.1:80a/cam.cgi", "http://192.168.0.1:80a/cam.cgi", false, "http://192.168.0.1:80a/cam.cgi"},
        {"http://192.168.0.1:8o8o/cam.cgi", "http://192.168.0.1:8o8o/cam.cgi", false, "http://192.168.0.1:8o8o/cam.cgi"},
        {"http://192.168.0.256/cam.cgi", "http://192.168.0.256/cam.cgi", false, "http://192.168.0.256/cam.cgi"},
        {"rtsp://192.168.0.1/cam", "http://rtsp://192.168.0.1/cam", false, "http://rtsp://192.168.0.1/cam"},
        {"http://192.168.0.1/my cam", "http://192.168.0.1/my cam", false, "http://192.168.0.1/my cam"},
        // Shorter than the scheme: completed, refused.
        {"http:/", "http://http:/", false, "http://http:/"},
        // A mistyped password with a slash is still kept out of what is shown.
        {"http://u:se/cret@192.168.0.1/cam.cgi", "http://u:se/cret@192.168.0.1/cam.cgi", false, "http://192.168.0.1/cam.cgi"},
    };
    for (const UrlCase& c : cases) {
        const QString completed = WebcamUrl::complete(QString::fromUtf8(c.typed));
        EXPECT_EQ(completed.toStdString(), c.completed) << c.typed;
        EXPECT_EQ(WebcamUrl::isValid(completed), c.valid) << c.typed;
        EXPECT_EQ(WebcamUrl::withoutUserInfo(completed).toStdString(), c.shown) << c.typed;
    }
}

} // namespace
