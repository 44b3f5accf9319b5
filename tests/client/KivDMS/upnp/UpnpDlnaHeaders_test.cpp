// The DLNA headers of media answers: the transfer mode by kind, the
// features only when the request asks for them.
#include "kiv/dms/UpnpDlnaHeaders.h"

#include <gtest/gtest.h>

#include <string>

TEST(UpnpDlnaHeaders, TransferModeByKindAndFeaturesWhenAsked)
{
    const std::string features = "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01";
    struct Case {
        const char* type;
        bool asked;
        std::string headers;
    };
    const Case cases[] = {
        {"image/jpeg", false, "transferMode.dlna.org: Interactive\r\n"},
        {"image/jpeg", true,
         "transferMode.dlna.org: Interactive\r\ncontentFeatures.dlna.org: DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01\r\n"},
        {"audio/mpeg", true, "transferMode.dlna.org: Streaming\r\ncontentFeatures.dlna.org: " + features + "\r\n"},
        {"video/mp4", false, "transferMode.dlna.org: Streaming\r\n"},
        // The description and other documents are no media.
        {"text/xml", true, ""},
        {"application/octet-stream", true, ""},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpnpDlnaHeaders::answerHeaders(c.type, features, c.asked), c.headers) << c.type << " " << c.asked;
    // A format without DLNA parameters says so with "*".
    EXPECT_EQ(UpnpDlnaHeaders::answerHeaders("image/bmp", "", true),
              "transferMode.dlna.org: Interactive\r\ncontentFeatures.dlna.org: *\r\n");
}
