// The "Connection: close" added to the heads of libupnp's answers, which
// close their connection after one request.
#include "UpnpConnectionClose.h"

#include <gtest/gtest.h>

#include <string>

TEST(UpnpAddConnectionClose, AddsTheHeaderToWholeAnswerHeadsThatLackOne)
{
    struct Case {
        std::string piece;
        bool added;
        std::string head; // when added
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 3\r\nEXT:\r\n\r\n", true,
         "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 3\r\nEXT:\r\nCONNECTION: close\r\n\r\n"},
        // A body in the same piece stays after the head.
        {"HTTP/1.0 500 Internal Server Error\r\nCONTENT-LENGTH: 2\r\n\r\nab", true,
         "HTTP/1.0 500 Internal Server Error\r\nCONTENT-LENGTH: 2\r\nCONNECTION: close\r\n\r\nab"},
        {"HTTP/1.1 200 OK\nEXT:\n\n", true, "HTTP/1.1 200 OK\nEXT:\nCONNECTION: close\r\n\n"},
        // Already said, in any case: left alone.
        {"HTTP/1.1 200 OK\r\nCONNECTION: close\r\n\r\n", false, ""},
        {"HTTP/1.1 200 OK\r\nconnection: keep-alive\r\n\r\n", false, ""},
        // Not a whole answer head: a request, a body piece, a head cut short.
        {"POST /control HTTP/1.1\r\nHOST: a\r\n\r\n", false, ""},
        {"<s:Envelope>", false, ""},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 3\r\n", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string closing = "untouched";
        EXPECT_EQ(UpnpAddConnectionClose(c.piece.data(), c.piece.size(), closing), c.added) << c.piece;
        EXPECT_EQ(closing, c.added ? c.head : "untouched") << c.piece;
    }
}
