#pragma once
// The schedule fixture with a stand-in TV guide ("SearchTVListings" answers
// the airings the test lists per programme, with listing shapes of its
// choice) that also serves the library's attribute and thumbnail requests,
// and a plain client that sends requests to the recorder as any sender.

#include "kiv/pvr/SeasonPassChecker.h"
#include "kiv/pvr/SeasonPasses.h"
#include "kiv/pvr/TimeFormats.h"

#include "PVRScheduleFixture.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

inline std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

struct GuideAiring {
    std::wstring title;
    int64_t start; // true seconds; sent as the local wall clock
    int duration;
    int isNew{0};
    bool broken{false}; // the duration sent as a text
};

struct GuideChannel {
    std::wstring name;
    std::wstring mime;
    std::wstring id;
    std::vector<GuideAiring> airings;
};

inline void putGuideListing(VARIANT& out, const std::vector<GuideChannel>& channels)
{
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(channels.size()));
    for (size_t c = 0; c < channels.size(); ++c) {
        HeldVariant channel, programmes;
        VUtil::CreateArray(programmes.v, VT_VARIANT, static_cast<LONG>(channels[c].airings.size()));
        for (size_t p = 0; p < channels[c].airings.size(); ++p) {
            const GuideAiring& a = channels[c].airings[p];
            HeldVariant programme;
            VUtil::CreateArray(programme.v, VT_VARIANT, 15);
            VUtil::PutElement_wstring(programme.v, 0, a.title);
            if (a.broken)
                VUtil::PutElement_wstring(programme.v, 4, L"long");
            else
                VUtil::PutElement_long(programme.v, 4, a.duration);
            VUtil::PutElement_time(programme.v, 5, TimeToLocalWallClock(a.start));
            VUtil::PutElement_wstring(programme.v, 6, L"Info");
            VUtil::PutElement_wstring(programme.v, 10, L"Part");
            VUtil::PutElement_long(programme.v, 14, a.isNew);
            VUtil::PutElement_VARIANT(programmes.v, static_cast<LONG>(p), programme.v);
        }
        VUtil::CreateArray(channel.v, VT_VARIANT, 8);
        VUtil::PutElement_wstring(channel.v, 0, channels[c].name);
        VUtil::PutElement_VARIANT(channel.v, 2, programmes.v);
        VUtil::PutElement_wstring(channel.v, 3, channels[c].mime);
        VUtil::PutElement_wstring(channel.v, 7, channels[c].id);
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(c), channel.v);
    }
    // The bus hands the service's output on as the request's first answer.
    VUtil::CreateArray(out, VT_VARIANT, 2);
    VUtil::PutElement_VARIANT(out, 1, list.v);
}

class PVRPassFixture : public PVRScheduleFixture {
protected:
    PVRPassFixture()
    {
        // The module's own checker thread ends at its start wait: the tests
        // run every search themselves. Shorter waits (the re-plan's) pass at once.
        pvr.checker().setWait([](int ms) { return ms >= SeasonPassChecker::kStartDelayMs; });
    }

    void SetUp() override
    {
        PVRScheduleFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        guide.answer(L"SearchTVListings", [this](const VARIANT& in, VARIANT* out) {
            std::lock_guard<std::mutex> lock(m_guideLock);
            const auto it = listings.find(VUtil::GetElementWString(in, 0));
            putGuideListing(*out, it == listings.end() ? std::vector<GuideChannel>{} : it->second);
            return 0;
        });
        // Each entry sent gets an identifier of its own.
        media.answer(L"AddMedium", [this](const VARIANT&, VARIANT* out) {
            VariantClear(out);
            out->vt = VT_BSTR;
            out->bstrVal = SysAllocString((L"M" + std::to_wstring(++m_media)).c_str());
            return 0;
        });
        ASSERT_EQ(guide.Connect(L"127.0.0.1", L"KivTVXML"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"Someone"), 0);
    }
    void TearDown() override
    {
        client.Disconnect();
        guide.Disconnect();
        PVRScheduleFixture::TearDown();
    }

    void setListing(const std::wstring& programme, std::vector<GuideChannel> channels)
    {
        std::lock_guard<std::mutex> lock(m_guideLock);
        listings[programme] = std::move(channels);
    }

    /// A request to the recorder from sender; the service's code.
    static int send(VekSatellite& sender, const wchar_t* service, const VARIANT& input, VARIANT* output)
    {
        HeldVariant codes, ignored;
        const LONG sent = sender.Request(L"TzPVR", service, input, output ? output : &ignored.v, VEK_NOFLAGS, &codes.v);
        return sent != 0 ? static_cast<int>(sent) : static_cast<int>(VUtil::GetSingleRetcode(codes.v));
    }

    /// A pass on the TV channel "tv-1".
    int addPass(const std::wstring& name, int request, int mode = 1, int64_t start = 0, bool restrict = false,
                const std::wstring& channelName = L"Das Erste", VARIANT* conflicts = nullptr,
                const std::wstring& mime = L"video/x-tv", int duration = 3600)
    {
        HeldVariant c;
        return passes.Add(L"anna", start, duration, channelName, L"tv-1", L"", L"", L"", name, L"Info", mime, restrict,
                          mode, L"3", 1, -1, request, conflicts ? conflicts : &c.v, 0);
    }

    std::string passColumn(int id, const std::string& name)
    {
        const auto rows = rawRows(file, "SELECT " + name + " FROM SeasonPasses WHERE ID = " + std::to_string(id));
        return rows.empty() ? "" : rows[0];
    }
    int ownedBy(int id, const std::string& extra = "")
    {
        return static_cast<int>(
            rawRows(file, "SELECT ID FROM Schedules WHERE Owner = '" + std::to_string(id) + "'" + extra).size());
    }
    /// The ranked priorities in order, joined with ",".
    std::string ranking()
    {
        const auto rows = rawRows(file, "SELECT group_concat(Priority) FROM (SELECT Priority FROM SeasonPasses "
                                        "WHERE Priority > 0 ORDER BY Priority)");
        return rows.empty() || rows[0] == "NULL" ? "" : rows[0];
    }
    static std::string oneToN(int n)
    {
        std::string out;
        for (int i = 1; i <= n; ++i)
            out += (i > 1 ? "," : "") + std::to_string(i);
        return out;
    }
    /// The next day's 20:00 (UTC, the fixture's zone) plus days.
    static int64_t evening(int days = 0) { return (now() / 86400 + 1 + days) * 86400 + 20 * 3600; }

    class Client : public VekSatellite {
    public:
        ~Client() override { Disconnect(); }

    protected:
        void DeclareServices() override {}
    };

    StandIn guide{{L"SearchTVListings", L"SetMediaAttributes", L"GetMediaFromSource", L"SetThumbnailUrl"}};
    Client client;
    SeasonPasses passes{pvr.schedules(), pvr.checker()};
    std::map<std::wstring, std::vector<GuideChannel>> listings;

    /// Gives hand-made rows an identifier, as the library would.
    void nameRows() { rawExec(file, "UPDATE Schedules SET KivMediumId = 'S' || ID WHERE KivMediumId IS NULL OR KivMediumId = ''"); }

private:
    std::mutex m_guideLock;
    std::atomic<int> m_media{0};
};
