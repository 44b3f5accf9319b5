// The medium records' bus requests on a real bus: the project's directory
// (VekDirectory.so) in this process on 127.0.0.1 of a private network
// namespace (it binds its fixed port), the library's satellite, and a test
// satellite standing in for the image module and an importing module.

#include "MediumTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/CPlaylist.h"
#include "kiv/store/CThumbnail.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include "InProcessDirectory.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The library's satellite as its application offers it to the store.
class LibraryApp : public IKivMediaApp {
public:
    // Hands the request to the nested satellite unchanged and returns its result. An unconnected
    // satellite gives E_ACCESSDENIED, so code that asks through this interface sees a failed
    // request and not a call on a dead connection.
    HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                       VEKFLAGS flags, VARIANT* returnCode) override
    {
        if (!satellite.isConnected())
            return E_ACCESSDENIED;
        return satellite.Request(destination.c_str(), service.c_str(), in, out, flags, returnCode);
    }
    void invalidateSearchCache(uint32_t) override {}

    // A client that only sends: it declares no services, so nothing on the bus can call into it.
    class Satellite : public VekSatellite {
    protected:
        void DeclareServices() override {}
    } satellite;
};

/// "RemoveThumbDB" recorded, "ConfirmChange" answered as a test sets.
class StubModule : public VekSatellite {
public:
    // Codes answers with an array of one VT_I4, Text with a bare string. The second is the
    // malformed reply that getAuthorization is expected to reject with an exception.
    enum class Reply { Codes, Text };

    // The setting holds for every later "ConfirmChange" until the next call. The code is kept but
    // not sent when the reply is Text.
    void answer(Reply reply, LONG code)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reply = reply;
        m_code = code;
    }
    // Returns a copy made under the lock, so the caller can compare it while further removals are
    // being recorded.
    std::vector<std::wstring> removedPictures()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_removed;
    }
    /// Waits (bounded) until count pictures were removed.
    bool waitForRemovals(size_t count)
    {
        // The lock is taken inside removedPictures() and released before each 10 ms sleep. Holding
        // it over the whole wait would block remove() and the count could never rise.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (removedPictures().size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // out must be an initialized VARIANT, because its old content is cleared before the copy. The
    // same variable can therefore be passed again for a later confirmation.
    void lastConfirmation(VARIANT& out)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        VariantClear(&out);
        VariantCopy(&out, &m_confirmation.v);
    }
    int confirmations()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_confirmations;
    }

protected:
    void DeclareServices() override
    {
        // These names are the contract with the tests: a medium whose "updateCallback" is
        // "ConfirmChange" reaches confirm(), while "NoSuchService" is absent here on purpose.
        AddService(L"RemoveThumbDB", L"in: [path]", new VekSatelliteDelegateMember<StubModule>(this, &StubModule::remove));
        AddService(L"ConfirmChange", L"in: [operation, id, attributes, [login]]; out: [code]",
                   new VekSatelliteDelegateMember<StubModule>(this, &StubModule::confirm));
    }

private:
    int remove(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        const std::wstring path = VUtil::GetElementWString(parameters, 0);
        std::lock_guard<std::mutex> lock(m_lock);
        m_removed.push_back(path);
        return 0;
    }
    // Counts and stores the parameters before it builds the reply, so lastConfirmation() and
    // confirmations() also cover a request that was answered with text.
    int confirm(const wchar_t*, const VARIANT& parameters, VARIANT* result)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_confirmations;
        VariantClear(&m_confirmation.v);
        VariantCopy(&m_confirmation.v, &parameters);
        if (m_reply == Reply::Codes) {
            VUtil::CreateArray(*result, VT_I4, 1);
            VUtil::PutElement(*result, 0, &m_code);
        } else {
            // The string is allocated with SysAllocString, as a VT_BSTR must be, and belongs to
            // the result from here on.
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(L"yes");
        }
        return 0;
    }

    // Guards all the members below; every method that reads or writes them takes it first.
    std::mutex m_lock;
    Reply m_reply{Reply::Codes};
    LONG m_code{0};
    int m_confirmations{0};
    HeldVariant m_confirmation;
    std::vector<std::wstring> m_removed;
};

// Brings up the directory, then both satellites, then the registered application, and takes them
// down in the reverse order. The stub connects under the name that the tests write into
// "sourceSatellite".
class MediumBusNetns : public MediumTest {
protected:
    void SetUp() override
    {
        // The skip comes before any set-up. GoogleTest still calls TearDown after it, which is why
        // closing the directory depends on m_started.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivmedia_model_bus_netns)";
        MediumTest::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_MODEL_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set as soon as the directory runs, before the connections. If one of those fails, the
        // assertion leaves SetUp early and TearDown still closes the directory.
        m_started = true;
        ASSERT_EQ(library.satellite.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(stub.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        setKivMediaApp(&library);
    }
    void TearDown() override
    {
        // Unregistered first, so that the library no longer holds a pointer to this fixture's
        // member while the satellites disconnect. The directory closes last because both
        // satellites are connected to it.
        setKivMediaApp(nullptr);
        stub.Disconnect();
        library.satellite.Disconnect();
        if (m_started)
            InProcessDirectory::get(KIV_MODEL_VEK_DIRECTORY).close(0);
        MediumTest::TearDown();
    }

    LibraryApp library;
    StubModule stub;

private:
    bool m_started{false};
};

} // namespace

// Follows one authorization request to the stub and back: the returned codes and the log, the
// exact parameters sent, the fallback to the registered application, and the two cases that throw.
TEST_F(MediumBusNetns, TheImportingSatelliteIsAskedAndItsAnswerReturned)
{
    CMedium medium = created(L"audio.file");
    // These two properties route the question: the first names the satellite, the second the
    // service on it. Both match what the fixture's stub offers.
    medium.setPropertyValue(L"sourceSatellite", L"TzImageProcessor");
    medium.setPropertyValue(L"updateCallback", L"ConfirmChange");
    HeldVariant attributes;
    VUtil::CreateArray(attributes.v, VT_VARIANT, 1);
    VUtil::PutPair(attributes.v, 0, L"title", L"New title");

    auto log = std::make_shared<CapturingLog>();
    setModuleLogger(log);
    // One consent and two denials. E_ACCESSDENIED is negative as a LONG, and the log is expected
    // to show it in hexadecimal without a prefix, as 80070005.
    const LONG denials[] = {0, 5, E_ACCESSDENIED};
    for (const LONG code : denials) {
        stub.answer(StubModule::Reply::Codes, code);
        EXPECT_EQ(medium.getAuthorization(&library, 1, L"KivDMS", &attributes.v, L"alice"), code);
    }
    // The logger is taken off before the later requests; the captured lines stay readable through
    // the shared pointer.
    setModuleLogger(nullptr);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CMedium::getAuthorization : denied by satellite 5"));
    EXPECT_TRUE(log->has(LOG_ERROR, L"CMedium::getAuthorization : denied by satellite 80070005"));

    HeldVariant sent;
    stub.lastConfirmation(sent.v);
    // This is the last request of the loop: operation 1, the medium's id as text, the attributes
    // and the logins.
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 4);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 0), 1);
    EXPECT_EQ(VUtil::GetElementWString(sent.v, 1), medium.getKivId());
    HeldVariant given;
    VUtil::GetElement_VARIANT(sent.v, 2, given.v);
    std::wstring name, value;
    VUtil::GetPair(given.v, 0, name, value);
    EXPECT_EQ(name + L"=" + value, L"title=New title");
    HeldVariant logins;
    VUtil::GetElement_VARIANT(sent.v, 3, logins.v);
    // The single login "alice" travels as an array of one element, not as a plain string.
    ASSERT_EQ(VUtil::GetArrayLength(logins.v), 1);
    EXPECT_EQ(VUtil::GetElementWString(logins.v, 0), L"alice");

    // Through the registered application, without attributes: element 2 stays empty.
    stub.answer(StubModule::Reply::Codes, 0);
    EXPECT_EQ(medium.getAuthorization(nullptr, 0, L"KivDMS", nullptr, L"bob"), 0);
    stub.lastConfirmation(sent.v);
    HeldVariant empty;
    VUtil::GetElement_VARIANT(sent.v, 2, empty.v);
    EXPECT_EQ(empty.v.vt, VT_EMPTY);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 0), 0);

    // A reply of another form, or none because the service is gone, is the caller's to handle.
    stub.answer(StubModule::Reply::Text, 0);
    EXPECT_THROW(medium.getAuthorization(&library, 1, L"KivDMS", nullptr, L"alice"), VekInvalidParameterException);
    // Remembered before the request to the unknown service. An unchanged count afterwards shows
    // that the failure did not fall back to "ConfirmChange".
    const int asked = stub.confirmations();
    CMedium gone = created(L"audio.file");
    gone.setPropertyValue(L"sourceSatellite", L"TzImageProcessor");
    gone.setPropertyValue(L"updateCallback", L"NoSuchService");
    EXPECT_THROW(gone.getAuthorization(&library, 1, L"KivDMS", nullptr, L"alice"), VekInvalidParameterException);
    EXPECT_EQ(stub.confirmations(), asked);
}

// Removes a medium that has rows in every table checked below, and compares it with a neighbour
// whose picture file still exists.
TEST_F(MediumBusNetns, AFullMediumLeavesNothingBehindAndItsPictureIsDropped)
{
    // A neighbour that shares the top container and keeps its own picture.
    CMedium neighbour = created(L"audio.file");
    // "/Music/Pop" shares only the level "/Music" with "/Music/Rock/AC", so removing one medium
    // must not take the shared level from the other.
    neighbour.setPropertyValue(L"virtualPath", L"/Music/Pop");
    CThumbnail kept(holder.get());
    kept.setPicturePath(picture("kept.jpg"));
    kept.setMediaType(L"audio.file");
    ASSERT_EQ(neighbour.setThumbnail(kept), 0);

    CMedium medium = created(L"audio.file");
    medium.linkWithUser(true);
    // The name "tags" comes three times, so one property with several values is part of what the
    // removal has to clear.
    const std::pair<const wchar_t*, const wchar_t*> properties[] = {
        {L"virtualPath", L"/Music/Rock/AC"},
        {L"title", L"Highway"},
        {L"artist", L"AC"},
        {L"album", L"Highway Album"},
        {L"genre", L"Rock"},
        {L"year", L"1979"},
        {L"duration", L"208000"},
        {L"width", L"640"},
        {L"bitrate", L"320000"},
        {L"trackNumber", L"1"},
        {L"volumeNumber", L"1"},
        {L"rating", L"4"},
        {L"country", L"AU"},
        {L"creationDate", L"1979-07-27 10:00:00"},
        {L"importedDate", L"2009-06-30 12:34:56"},
        {L"path", L"/media/Music/Rock/AC/highway.mp3"},
        {L"filename", L"highway.mp3"},
        {L"comment", L"remastered"},
        {L"composer", L"Young"},
        {L"tags", L"loud"},
        {L"tags", L"road"},
        {L"tags", L"classic"},
        {L"size", L"8312000"},
        {L"codec", L"mp3"},
        {L"sampleRate", L"44100"},
    };
    for (const auto& [name, value] : properties)
        ASSERT_EQ(medium.setPropertyValue(name, value), 0) << kiv::platform::wideToUtf8(name);
    const std::wstring cover = picture("cover.jpg");
    CThumbnail thumbnail(holder.get());
    thumbnail.setPicturePath(cover);
    thumbnail.setMediaType(L"audio.file");
    ASSERT_EQ(medium.setThumbnail(thumbnail), 0);
    const int64_t thumbnailId = thumbnail.getMediumDBId();
    ASSERT_GT(thumbnailId, 0);
    const int64_t id = medium.getDBId();
    // Without these counts the zeros after the removal would prove nothing, since a medium that
    // never had rows would pass as well.
    ASSERT_EQ(rowsFor(L"MediumPropMap", id), 30);
    ASSERT_EQ(rowsFor(L"ContainerMap", id), 4);
    // This table refers to the medium by its text id, not by the number used in the other tables,
    // so it needs a check with its own key.
    ASSERT_TRUE(run(L"INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) "
                    L"VALUES (1, '" + medium.getKivId() + L"', 0, '', '');"));
    CPlaylist playlist(holder.get());
    ASSERT_EQ(playlist.addToDB(), 0);
    playlist.setPropertyValue(L"mediaType", L"playlist");
    playlist.addTrack(id, -1);
    ASSERT_EQ(playlist.getTrackId(0), id);

    // The neighbour's picture is still there: removing it keeps its medium and sends nothing.
    ASSERT_EQ(neighbour.removeFromDB(L"forceDeletion", 0), 0);
    EXPECT_TRUE(hasRow(kept.getMediumDBId()));
    // Kept again by a new owner for the rest of the test.
    CMedium owner = created(L"audio.file");
    owner.setPropertyValue(L"virtualPath", L"/Music/Pop");
    ASSERT_EQ(owner.setThumbnail(kept), 0);

    // The file goes before the medium does. That is the difference from the neighbour, whose
    // thumbnail record survived the removal of its medium; here the record must go and the stub
    // must be told.
    removePicture(cover);
    // Both forms of the id are taken while the medium still exists, for use in the queries after
    // it is removed.
    const std::string rowId = std::to_string(id);
    const std::string idText = kiv::platform::wideToUtf8(medium.getKivId());
    ASSERT_EQ(medium.removeFromDB(L"forceDeletion", 1765000000), 0);

    // Four counts in one script, each printed on its own line, so a complete removal reads "0"
    // four times. The last one looks for containers that no medium refers to any more.
    const std::string checks = "SELECT count(*) FROM MediumPropMap WHERE MediumID=" + rowId +
                               ";SELECT count(*) FROM ContainerMap WHERE MediumID=" + rowId +
                               ";SELECT count(*) FROM ShareMap WHERE MediumIDStr='" + idText +
                               "';SELECT count(*) FROM Containers WHERE ContainerID NOT IN (SELECT ContainerID FROM "
                               "ContainerMap);";
    const std::string shown = sqliteCommand(checks);
    // Empty output means that the command could not be used. The same counts are then checked only
    // through the library, just below.
    if (shown.empty())
        std::printf("sqlite3 command not found: the counts are read through the library only\n");
    else
        EXPECT_EQ(shown, "0\n0\n0\n0\n");
    EXPECT_EQ(rowsFor(L"MediumPropMap", id), 0);
    EXPECT_EQ(rowsFor(L"ContainerMap", id), 0);
    EXPECT_EQ(rows(L"ShareMap"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Containers WHERE ContainerID NOT IN (SELECT ContainerID FROM ContainerMap)"),
              0);
    EXPECT_FALSE(hasRow(id));
    EXPECT_FALSE(hasRow(thumbnailId));
    EXPECT_EQ(rowsFor(L"MediumPropMap", thumbnailId), 0);
    // The neighbour's levels live on with its new owner.
    EXPECT_EQ(rowsOf("SELECT pv.Text FROM Containers AS c JOIN PropValue AS pv ON pv.PropValueID=c.PropValueID "
                     "ORDER BY c.ContainerID"),
              (std::vector<std::string>{"/Music", "/Music/Pop"}));
    EXPECT_TRUE(hasRow(kept.getMediumDBId()));

    // The request may arrive after removeFromDB has returned, hence the wait. Comparing the whole
    // list then also shows that "kept.jpg" was not reported.
    ASSERT_TRUE(stub.waitForRemovals(1));
    EXPECT_EQ(stub.removedPictures(), std::vector<std::wstring>{cover});
}
