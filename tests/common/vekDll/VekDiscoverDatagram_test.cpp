#include "kiv/vek/VekDiscoverDatagram.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Kind = VekDiscoverDatagram::Kind;

// A well-formed announcement whose lines a case replaces one at a time.
struct Notify {
    std::string first{"NOTIFY 1.0"};
    std::string server{"Server: Kiv Vek Directory"};
    std::string version{"Version: 2.0"};
    std::string id{"ServerID: D1"};
    std::string port{"Port: 29831"};
    std::string aliases{"Aliases: "};
    std::string users{"Users: anna,ben"};

    std::string text() const
    {
        std::string t;
        for (const std::string* line : {&first, &server, &version, &id, &port, &aliases, &users})
            if (!line->empty())
                t += *line + "\r\n";
        return t + "\r\n";
    }
};

bool parse(const std::string& datagram, VekAnnouncement& out, const std::string& sender = "10.0.0.5")
{
    // A datagram is handled as a C string, as the receiver does.
    const std::string text = datagram.c_str();
    return VekDiscoverDatagram::kindOf(text.c_str()) == Kind::Notify &&
           VekDiscoverDatagram::parseNotify(text.c_str(), sender, out);
}

} // namespace

TEST(VekDiscoverDatagram, SearchIsTheFortyOneByteQuery)
{
    const std::string search = VekDiscoverDatagram::searchText();
    EXPECT_EQ(search.size(), 41u);
    EXPECT_EQ(search, "SEARCH 1.0\r\nServer: Kiv Vek Directory\r\n\r\n");
    EXPECT_EQ(VekDiscoverDatagram::kindOf(search.c_str()), Kind::Other); // our own search comes back and is ignored
}

TEST(VekDiscoverDatagram, KindIsTheFirstTenBytes)
{
    struct Case {
        const char* text;
        Kind kind;
    };
    const std::vector<Case> cases{
        {"NOTIFY 1.0\r\n", Kind::Notify},   {"NOTIFY 1.0x", Kind::Notify},  {"NOTIFY 1.0 extra", Kind::Notify},
        {"BYEBYE 1.0\r\n", Kind::Byebye},   {"NOTIFY 1.", Kind::Other},     {"notify 1.0\r\n", Kind::Other},
        {"NOTIFY 2.0\r\n", Kind::Other},    {" NOTIFY 1.0", Kind::Other},   {"", Kind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VekDiscoverDatagram::kindOf(c.text), c.kind) << c.text;
}

TEST(VekDiscoverDatagram, AcceptedNotifyGivesIdHostAliasesAndUsers)
{
    Notify n;
    n.first = "NOTIFY 1.0 from the directory";
    n.server = "Server:   Kiv Vek Directory \t";
    VekAnnouncement a;
    ASSERT_TRUE(parse(n.text(), a));
    EXPECT_EQ(a.serverId, "D1");
    EXPECT_EQ(a.host, "10.0.0.5:29831");
    EXPECT_EQ(a.port, 29831);
    EXPECT_EQ(a.aliases, (std::set<std::string>{"10.0.0.5:29831"}));
    EXPECT_EQ(a.users, (std::set<std::string>{"anna", "ben"}));
}

TEST(VekDiscoverDatagram, RefusedNotifyLeavesTheResultUnchanged)
{
    struct Case {
        const char* why;
        std::string Notify::*line;
        const char* replacement;
    };
    const std::vector<Case> cases{
        {"no Server header", &Notify::server, ""},
        {"header name in lower case", &Notify::server, "server: Kiv Vek Directory"},
        {"value differs in case", &Notify::server, "Server: kiv vek directory"},
        {"another server", &Notify::server, "Server: Kiv Vek Directory 2"},
        {"no Version header", &Notify::version, ""},
        {"version 2.00", &Notify::version, "Version: 2.00"},
        {"version 1.0", &Notify::version, "Version: 1.0"},
        {"no ServerID header", &Notify::id, ""},
        {"no Port header", &Notify::port, ""},
        {"no Aliases header", &Notify::aliases, ""},
        {"no Users header", &Notify::users, ""},
    };
    for (const Case& c : cases) {
        Notify n;
        n.*c.line = c.replacement;
        VekAnnouncement a;
        a.serverId = "untouched";
        EXPECT_FALSE(parse(n.text(), a)) << c.why;
        EXPECT_EQ(a.serverId, "untouched") << c.why;
    }

    // Each header's line must end in CR LF: the last one, Users, ends the
    // datagram here without it.
    VekAnnouncement a;
    EXPECT_FALSE(parse("NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: D\r\n"
                       "Port: 1\r\nAliases: \r\nUsers: anna",
                       a));
    // A NUL byte ends the datagram: the headers behind it are not seen.
    std::string cut = Notify().text();
    cut.insert(cut.find("Version:"), 1, '\0');
    EXPECT_FALSE(parse(cut, a));
}

TEST(VekDiscoverDatagram, PortIsReadLikeAtoiAndAnAnnouncementWithoutOneIsRefused)
{
    struct Case {
        const char* line;
        uint16_t port; // 0: the announcement is refused
    };
    const std::vector<Case> cases{
        {"Port: 29831", 29831}, {"Port:29831", 29831}, {"Port: 80abc", 80}, {"Port: \t+443", 443},
        {"Port: 65535", 65535}, {"Port: 1", 1},
        // No port: none at all, 0, beyond 16 bits (95367 would otherwise be
        // cut to 29831), negative, or far beyond int.
        {"Port: x29831", 0}, {"Port: ", 0}, {"Port: 0", 0}, {"Port: 65536", 0}, {"Port: 95367", 0},
        {"Port: -1", 0}, {"Port: 99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        Notify n;
        n.port = c.line;
        VekAnnouncement a;
        a.serverId = "untouched";
        ASSERT_EQ(parse(n.text(), a), c.port != 0) << c.line;
        if (c.port == 0) {
            EXPECT_EQ(a.serverId, "untouched") << c.line;
            continue;
        }
        EXPECT_EQ(a.port, c.port) << c.line;
        EXPECT_EQ(a.host, "10.0.0.5:" + std::to_string(c.port)) << c.line;
    }
}

TEST(VekDiscoverDatagram, ListsAreTrimmedCommaSeparatedAndEndAtTheirLine)
{
    struct Case {
        const char* why;
        const char* aliases;
        const char* users;
        std::set<std::string> wantAliases;
        std::set<std::string> wantUsers;
    };
    const std::vector<Case> cases{
        {"empty lists", "Aliases:", "Users:", {"10.0.0.5:29831"}, {}},
        {"blanks and empty elements", "Aliases: , host1 ,, host2", "Users:  ,", {"10.0.0.5:29831", "host1:29831", "host2:29831"}, {}},
        {"a list without comma ends at its line", "Aliases: host1", "Users: anna,ben", {"10.0.0.5:29831", "host1:29831"}, {"anna", "ben"}},
        {"the sender listed as alias once", "Aliases: 10.0.0.5, h", "Users: x", {"10.0.0.5:29831", "h:29831"}, {"x"}},
        {"a user twice is one user; case kept", "Aliases:", "Users: anna, Anna ,anna", {"10.0.0.5:29831"}, {"Anna", "anna"}},
    };
    for (const Case& c : cases) {
        Notify n;
        n.aliases = c.aliases;
        n.users = c.users;
        VekAnnouncement a;
        ASSERT_TRUE(parse(n.text(), a)) << c.why;
        EXPECT_EQ(a.aliases, c.wantAliases) << c.why;
        EXPECT_EQ(a.users, c.wantUsers) << c.why;
    }

    // Users ahead of Aliases: the alias list still stops at its own line end,
    // not at a comma of a later line.
    VekAnnouncement a;
    ASSERT_TRUE(parse("NOTIFY 1.0\r\nUsers: anna\r\nAliases: host1\r\nServerID: D\r\nVersion: 2.0\r\n"
                      "Server: Kiv Vek Directory\r\nPort: 29831\r\nX: a,b,c\r\n",
                      a));
    EXPECT_EQ(a.aliases, (std::set<std::string>{"10.0.0.5:29831", "host1:29831"}));
}

TEST(VekDiscoverDatagram, EmptyServerIdIsAccepted)
{
    Notify n;
    n.id = "ServerID:   ";
    VekAnnouncement a;
    a.serverId = "x";
    ASSERT_TRUE(parse(n.text(), a));
    EXPECT_EQ(a.serverId, "");
}

TEST(VekDiscoverDatagram, ByebyeNeedsOnlyItsServerIdLine)
{
    struct Case {
        const char* text;
        bool accepted;
        const char* id;
    };
    const std::vector<Case> cases{
        {"BYEBYE 1.0\r\nServerID: D1\r\n\r\n", true, "D1"},
        {"BYEBYE 1.0\r\nOther: x\r\nServerID:  D 2 \r\n", true, "D 2"},
        {"BYEBYE 1.0\r\nServerID: D1", false, ""},
        {"BYEBYE 1.0\r\nServer: Kiv Vek Directory\r\n\r\n", false, ""},
        {"BYEBYE 1.0\r\nserverid: D1\r\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string id = "unchanged";
        EXPECT_EQ(VekDiscoverDatagram::parseByebye(c.text, id), c.accepted) << c.text;
        EXPECT_EQ(id, c.accepted ? c.id : "unchanged") << c.text;
    }
}
