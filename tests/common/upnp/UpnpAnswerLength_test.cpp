// The length of an answer read from its head: the whole answer when the
// head is complete and gives it, unknown otherwise.
#include "UpnpAnswerLength.h"

#include <gtest/gtest.h>

#include <string>

TEST(UpnpAnswerLength, FromTheHeadOrUnknown)
{
    const std::string head = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 157639\r\nCONTENT-TYPE: text/xml\r\n\r\n";
    const struct {
        std::string piece;
        long long length;
    } cases[] = {
        {head, static_cast<long long>(head.size()) + 157639},
        {head + "<s:Envelope>", static_cast<long long>(head.size()) + 157639}, // body begun in the same piece
        {"http/1.0 404 Not Found\ncontent-length:0\n\n", 41},                 // bare line ends, no blank
        {"HTTP/1.1 200 OK\r\nContent-Length:\t12 \r\n\r\n", 12 + 40},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12\r\n", -1},                   // the head goes on later
        {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n", -1},     // no length
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12x\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: \r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 99999999999999999999\r\n\r\n", -1},
        {"NOTIFY /event HTTP/1.1\r\nCONTENT-LENGTH: 10\r\n\r\n", -1},     // a request, not an answer
        {"<s:Envelope>", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpnpAnswerLength(c.piece.data(), c.piece.size()), c.length) << c.piece;
}
