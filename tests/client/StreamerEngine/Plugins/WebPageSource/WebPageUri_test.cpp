#include "kiv/webpagesource/WebPageUri.h"

#include <gtest/gtest.h>

using kiv::webpagesource::WebPageUri;
using Form = WebPageUri::Form;

namespace {

struct UriCase {
    const char* url;
    Form form;
    const char* address;
    const char* parameters;
    /// Whether open may go on with the address.
    bool allowed;
};

// The URL forms, the prefixes that are refused, and the addresses that a
// medium must not render.
const UriCase kCases[] = {
    {"web://http://127.0.0.1:8080/page.html", Form::Web, "http://127.0.0.1:8080/page.html", "", true},
    {"web://example.org/a b", Form::Web, "example.org/a b", "", true},
    {"web://https://h\xc3\xa9.example/", Form::Web, "https://h\xc3\xa9.example/", "", true},
    {"web2://w=640&h=360/http://127.0.0.1/x?y=1/z", Form::Web2, "http://127.0.0.1/x?y=1/z", "w=640&h=360", true},
    {"web2:///http://127.0.0.1/", Form::Web2, "http://127.0.0.1/", "", true},
    {"html://127.0.0.1/page", Form::Html, "127.0.0.1/page", "", true},
    {"web2://w=640&h=360", Form::UnknownFormat, "", "", false},
    {"WEB://http://127.0.0.1/", Form::Unsupported, "", "", false},
    {"Web2://a/http://127.0.0.1/", Form::Unsupported, "", "", false},
    {"http://127.0.0.1/", Form::Unsupported, "", "", false},
    {"", Form::Unsupported, "", "", false},
    {"web://file:///etc/passwd", Form::Web, "file:///etc/passwd", "", false},
    {"web:///etc/passwd", Form::Web, "/etc/passwd", "", false},
    {"web://qrc:/resources/loading.gif", Form::Web, "qrc:/resources/loading.gif", "", false},
    {"web://data:text/html,<b>x</b>", Form::Web, "data:text/html,<b>x</b>", "", false},
    {"web://ftp://127.0.0.1/f", Form::Web, "ftp://127.0.0.1/f", "", false},
    {"web://javascript:alert(1)", Form::Web, "javascript:alert(1)", "", false},
    {"web2://x=1/file:///etc/passwd", Form::Web2, "file:///etc/passwd", "x=1", false},
    {"html://file:///etc/passwd", Form::Html, "file:///etc/passwd", "", false},
};

} // namespace

TEST(WebPageUri, SplitsTheFormsAndRefusesOtherSchemes)
{
    for (const UriCase& c : kCases) {
        SCOPED_TRACE(c.url);
        const WebPageUri uri = WebPageUri::parse(c.url);
        EXPECT_EQ(uri.form, c.form);
        if (c.form == Form::Web || c.form == Form::Web2 || c.form == Form::Html) {
            EXPECT_EQ(uri.address, QString::fromUtf8(c.address));
            EXPECT_EQ(uri.parameters, QString::fromUtf8(c.parameters));
            EXPECT_EQ(WebPageUri::isAllowedAddress(uri.address), c.allowed);
        }
    }
}
