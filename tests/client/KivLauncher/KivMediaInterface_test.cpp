// The media library client against a stand-in "KivMediaV2" on a real bus:
// the project's directory (VekDirectory.so) in this process, on 127.0.0.1 of
// a private network namespace (the directory binds its fixed port).

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivMediaInterface.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "LogCapture.h"
#include "StubKivMedia.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include "ClientBus.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string narrow(const wchar_t* text) { return kiv::platform::wideToUtf8(text); }

/// Runs call and gives the exception it threw; code 12345 when none.
KivAPIException thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KivAPIException& e) {
        // Returning by value copies only the base part. The derived type is lost, but code and
        // message survive, and these are what the tests compare.
        return e;
    } catch (...) {
        // A separate code tells an exception of a foreign type from a call that threw nothing, so
        // a failed comparison shows which of the two happened.
        return KivAPIException(54321, L"another exception");
    }
    return KivAPIException(12345, L"nothing thrown");
}

// The cast is spelled out because long and LONG need not have the same width.
std::wstring textAt(const VARIANT& list, long index) { return VUtil::GetElementStdStr(list, static_cast<LONG>(index)); }

// Joins three parties on one bus: the directory, a stub that answers under the library's name, and
// the client under test. A test sets the stub's answer with reply, calls a method of media, and
// reads back what was sent with input. The client is declared before media because media is built
// with its address.
class MediaClientNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables must be set, otherwise the test is skipped before anything binds the
        // directory's port. GoogleTest still calls TearDown after a skip, so that method must also
        // cope with satellites that never connected and an empty directory pointer.
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_MEDIA_CLIENT_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivlauncher_media_client_netns)";
        // The directory has to run before the two satellites connect through it. The stub comes
        // before the client, so its name is on the bus by the time a test sends its first request.
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(stub.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"KivLauncher"), 0);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, with the directory last. Left to the
        // destructors, the directory would go first, since it is the last member declared.
        client.Disconnect();
        stub.Disconnect();
        m_directory.reset();
    }

    void input(const wchar_t* service, HeldVariant& out) { stub.lastInput(service, out.v); }

    TempRoot root;
    StubKivMedia stub;
    ClientSatellite client;
    KivMediaInterface media{&client};

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(MediaClientNetns, AccountsAreSentAndListedWithTheirStoredPasswords)
{
    LogCapture log;
    media.addUserAccount(L"ann", L"pw1");
    HeldVariant sent;
    input(L"AddUserAccount", sent);
    EXPECT_EQ(VUtil::GetArrayLength(sent.v), 2);
    EXPECT_EQ(textAt(sent.v, 0), L"ann");
    EXPECT_EQ(textAt(sent.v, 1), L"pw1");

    media.changePassword(L"ann", L"pw2");
    input(L"ChangePassword", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"pw2");
    // Removing an account passes an empty login on to the library, whereas adding an account or
    // changing a password refuses one.
    media.removeUserAccount(L"");
    input(L"RemoveUserAccount", sent);
    EXPECT_EQ(textAt(sent.v, 0), L"");

    const std::list<UserAccount> accounts = media.listUserAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts.front().getLogin(), L"alice");
    EXPECT_EQ(accounts.front().getStoredPassword(), L"alice-digest-1");
    // The stored digest is kept apart from the password, which stays empty for listed accounts. A
    // caller must not take getPassword for the account's real password.
    EXPECT_EQ(accounts.front().getPassword(), L"");
    EXPECT_EQ(accounts.back().getLogin(), L"bob");
    EXPECT_EQ(accounts.back().getStoredPassword(), L"bob-digest-2");
    // Both stored passwords contain the word "digest", so a single search shows that neither
    // reached the log.
    EXPECT_EQ(log.count("digest"), 0);
}

TEST_F(MediaClientNetns, AccountListOfAWrongShapeHidesTheDigestsAndDropsThePartialList)
{
    LogCapture log;
    // The second entry's login is a number: the read stops after the first entry.
    stub.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        StubKivMedia::rows(out, {{L"alice", L"", L"alice-digest-1"}, {L"x", L"", L"bob-digest-2"}});
        // The row has the normal length of three, with a number where the login belongs and the
        // middle element unset. The digest stays at index 2, so a log line or message that printed
        // the whole row would be caught by the searches below.
        HeldVariant bad;
        VUtil::CreateArray(bad.v, VT_VARIANT, 3);
        VUtil::PutElement_long(bad.v, 0, 7);
        VUtil::PutElement_wstring(bad.v, 2, L"bob-digest-2");
        StubKivMedia::replaceElement(out, 1, bad.v);
    });
    const KivAPIException e = thrown([&] { media.listUserAccounts(); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_STREQ(e.getMessage(), L"Element is not a string");
    EXPECT_EQ(std::wstring(e.getMessage()).find(L"digest"), std::wstring::npos);
    const std::string lines = log.text();
    EXPECT_NE(lines.find("[KivMediaInterface::listUserAccounts] Unexpected error: Element is not a string"), std::string::npos);
    EXPECT_EQ(lines.find("digest"), std::string::npos);
}

TEST_F(MediaClientNetns, EmptyRequiredArgumentsAreRefusedBeforeAnyRequest)
{
    LogCapture log;
    const std::vector<std::wstring> one{L"x"}, none;
    struct Case {
        const char* label;
        std::function<void()> call;
        const char* line;
    };
    std::wstring title, path;
    // Each call leaves one required argument empty, and the last column is the log line it must
    // produce. The iTunes query logs under isAppleIndexingEnabled, the name of the general method,
    // so a search of the log for the iTunes name would miss it.
    const Case cases[] = {
        {"add", [&] { media.addUserAccount(L"", L"pw"); }, "[KivMediaInterface::addUserAccount] login or password is empty"},
        {"change", [&] { media.changePassword(L"ann", L""); }, "[KivMediaInterface::changePassword] login or password is empty"},
        {"addRoot", [&] { media.addRootFolders(L"ann", none, one); }, "[KivMediaInterface::addRootFolders] login, folders or mediaTypes are empty"},
        {"removeRoot", [&] { media.removeRootFolders(L"ann", one, none); },
         "[KivMediaInterface::removeRootFolders] login, folders or mediaTypes are empty"},
        {"getRoot", [&] { std::vector<std::wstring> f; media.getRootFolders(L"", L"audio", f); },
         "[KivMediaInterface::getRootFolders] login or mediaType is empty"},
        {"getUpload", [&] { media.getUploadFolder(L"ann", L""); }, "[KivMediaInterface::getUploadFolder] login or mediaType is empty"},
        {"setUpload", [&] { media.setUploadFolder(L"ann", L"audio", L""); },
         "[KivMediaInterface::setUploadFolder] login, mediaType or directory is empty"},
        {"enableApple", [&] { media.enableAppleIndexing(true, L"ann", L""); },
         "[KivMediaInterface::enableAppleIndexing] login or application is empty"},
        {"isApple", [&] { media.isITunesIndexingEnabled(L""); }, "[KivMediaInterface::isAppleIndexingEnabled] login or application is empty"},
        {"tuner", [&] { media.getTuner(L"ann", L"", title, path); }, "[KivMediaInterface::getTuner] mediaType is empty"},
        {"channels", [&] { media.getChannelList(L"ann", L""); }, "[KivMediaInterface::getChannelList] mediaType is empty"},
    };
    for (const Case& c : cases) {
        const KivAPIException e = thrown(c.call);
        // Code 1 is that of the invalid-parameter kind. The message is empty, so the reason for
        // the refusal is found only in the log.
        EXPECT_EQ(e.getCode(), 1) << c.label;
        EXPECT_STREQ(e.getMessage(), L"") << c.label;
    }
    // The exception alone would not show when the refusal happened. Zero calls for the stub's
    // services prove that no request left the client.
    for (const std::wstring& service : StubKivMedia::services())
        EXPECT_EQ(stub.calls(service), 0) << narrow(service.c_str());
    const std::string lines = log.text();
    for (const Case& c : cases)
        EXPECT_NE(lines.find(c.line), std::string::npos) << c.line;
}

TEST_F(MediaClientNetns, WithoutASatelliteOrAConnectionOrADestinationTheRequestFails)
{
    LogCapture log;
    const std::wstring indexingMessage = L"Indexing failed to start. Your local media may not be available.";
    const KivMediaInterface detached(nullptr);
    KivAPIException e = thrown([&] { detached.addUserAccount(L"ann", L"pw"); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_STREQ(e.getMessage(), L"");
    // The same missing satellite gives startIndexing a readable message, while addUserAccount
    // above gives an empty one. The code is -1 in both, so it cannot tell the two apart.
    e = thrown([&] { detached.startIndexing(); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_EQ(e.getMessage(), indexingMessage);

    // A satellite without a bus connection: the send itself fails.
    ClientSatellite unconnected;
    const KivMediaInterface offline(&unconnected);
    // Here the pointer is valid, so the null check passes and the failure comes from the send. The
    // caller sees the same code and text as without a satellite; only the log line differs.
    e = thrown([&] { offline.startIndexing(); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_EQ(e.getMessage(), indexingMessage);
    e = thrown([&] { offline.addUserAccount(L"ann", L"pw"); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_STREQ(e.getMessage(), L"");

    // The media library is not on the bus: the bus answers with its own
    // return code, which the return-code check reports.
    stub.Disconnect();
    // The client is still connected, so sending works and an answer arrives. That is why the text
    // is that of the return-code check, with 131079 = 0x20007, and not the indexing message of the
    // two cases before.
    e = thrown([&] { media.startIndexing(); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_STREQ(e.getMessage(), L"Vek error detected in VUtil::CheckSingleRetcode : hr = 131079 - 0x20007");

    const std::string lines = log.text();
    EXPECT_NE(lines.find("[KivMediaInterface::addUserAccount] vek pointer is NULL"), std::string::npos);
    EXPECT_NE(lines.find("[KivMediaInterface::startIndexing] vek pointer is NULL"), std::string::npos);
    // The run of tabs is part of the logged text and must match exactly. The closing line end
    // fixes the result as 1, where a plain search would also accept 10.
    EXPECT_NE(lines.find("[KivMediaInterface::startIndexing] Vek error trying to execute\t\t\t\t\t\t\t StartIndexing request: 1\n"),
              std::string::npos);
    EXPECT_NE(lines.find("[KivMediaInterface::addUserAccount] Vek error trying to execute\t\t\t\t\t\t\t AddUserAccount request: 1\n"),
              std::string::npos);
}

TEST_F(MediaClientNetns, ReturnCodesOtherThanZeroBecomeTheCheckMessage)
{
    LogCapture log;
    // The stub answers with return code 5, which the message repeats in decimal and hexadecimal.
    // The 14 below shows that the hexadecimal form uses small letters: 0xe.
    stub.reply(L"RemoveUserAccount", 5);
    KivAPIException e = thrown([&] { media.removeUserAccount(L"ann"); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_STREQ(e.getMessage(), L"Vek error detected in VUtil::CheckSingleRetcode : hr = 5 - 0x5");
    stub.reply(L"StartIndexing", 14);
    e = thrown([&] { media.startIndexing(); });
    EXPECT_STREQ(e.getMessage(), L"Vek error detected in VUtil::CheckSingleRetcode : hr = 14 - 0xe");
    EXPECT_EQ(log.count("[KivMediaInterface::removeUserAccount] Unexpected error: Vek error detected in VUtil::CheckSingleRetcode : hr = 5 - 0x5"), 1);
}

TEST_F(MediaClientNetns, RootFolderRefusalsByReturnCode)
{
    const std::vector<std::wstring> folders{L"/media/a", L"/media/b"}, types{L"audio"};
    media.addRootFolders(L"ann", folders, types);
    HeldVariant sent, list;
    input(L"AddRootFolder", sent);
    EXPECT_EQ(textAt(sent.v, 0), L"ann");
    // The request is nested: element 0 is the login, element 1 an array of folders and element 2
    // an array of media types.
    VUtil::GetElement_VARIANT(sent.v, 1, list.v);
    EXPECT_EQ(VUtil::GetArrayLength(list.v), 2);
    EXPECT_EQ(textAt(list.v, 1), L"/media/b");
    VUtil::GetElement_VARIANT(sent.v, 2, list.v);
    EXPECT_EQ(textAt(list.v, 0), L"audio");

    struct Case {
        int returnCode;
        int code;
        const wchar_t* message;
    };
    // Two codes stand out when a folder is added: 12 becomes 420, and 7 goes to the general check
    // with code -1. The other failures tried, among them the negative E_FAIL, become 409 with an
    // empty message.
    const Case cases[] = {
        {12, 420, L""},
        {7, -1, L"Vek error detected in VUtil::CheckSingleRetcode : hr = 7 - 0x7"},
        {1, 409, L""},
        {409, 409, L""},
        {E_FAIL, 409, L""},
    };
    for (const Case& c : cases) {
        stub.reply(L"AddRootFolder", c.returnCode);
        const KivAPIException e = thrown([&] { media.addRootFolders(L"ann", folders, types); });
        EXPECT_EQ(e.getCode(), c.code) << c.returnCode;
        EXPECT_STREQ(e.getMessage(), c.message) << c.returnCode;
    }
    // Removing goes through the plain return-code check.
    stub.reply(L"RemoveRootFolder", 12);
    // The same 12 that means 420 when adding is here an ordinary failure with code -1, so the
    // special codes must not be moved into the shared check.
    EXPECT_EQ(thrown([&] { media.removeRootFolders(L"ann", folders, types); }).getCode(), -1);
    stub.reply(L"RemoveRootFolder", 0);
    media.removeRootFolders(L"ann", folders, types);
    // Two, because the refused request reached the stub as well.
    EXPECT_EQ(stub.calls(L"RemoveRootFolder"), 2);
}

TEST_F(MediaClientNetns, RootFoldersAreAppendedInOrder)
{
    LogCapture log;
    // The vector starts with an entry to show that results are added behind what the caller
    // already has. A caller who wants only the new folders must pass an empty vector.
    std::vector<std::wstring> folders{L"/already"};
    media.getRootFolders(L"ann", L"audio", folders);
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"/already", L"/media/music", L"/media/more music"}));
    HeldVariant sent;
    input(L"GetRootFolders", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"audio");

    stub.reply(L"GetRootFolders", 0); // nothing answered
    folders = {L"/already"};
    media.getRootFolders(L"ann", L"audio", folders);
    EXPECT_EQ(folders, std::vector<std::wstring>{L"/already"});

    // The second entry is no array: nothing at all is appended.
    stub.reply(L"GetRootFolders", 0, [](VARIANT& out) {
        StubKivMedia::rows(out, {{L"/good", L"1/good"}, {L"x"}});
        HeldVariant text;
        text.v.vt = VT_BSTR;
        text.v.bstrVal = SysAllocString(L"/bad");
        StubKivMedia::replaceElement(out, 1, text.v);
    });
    // The first row is well formed, yet "/good" is missing afterwards. The answer must be read
    // completely before the caller's vector is touched, or a failure halfway would leave part of a
    // list behind.
    const KivAPIException e = thrown([&] { media.getRootFolders(L"ann", L"audio", folders); });
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_EQ(folders, std::vector<std::wstring>{L"/already"});
    // The single line belongs to the empty answer. Neither the successful read nor the malformed
    // one logs it.
    EXPECT_EQ(log.count("[KivMediaInterface::getRootFolders] no folder"), 1);
}

TEST_F(MediaClientNetns, IndexingStartsStopsAndReportsItsState)
{
    LogCapture log;
    media.startIndexing();
    EXPECT_EQ(stub.calls(L"StartIndexing"), 1);
    media.stopIndexing();
    // stopIndexing can return before the stub has seen the request, so the count is polled for up
    // to 150 times 20 ms, about 3 seconds. startIndexing needs no such loop: its call is already
    // counted when the method returns.
    for (int i = 0; i < 150 && stub.calls(L"StopIndexing") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stub.calls(L"StopIndexing"), 1);

    struct Case {
        const wchar_t* text;
        int state;
    };
    // Names are compared without regard to case: "done" gives 4 just like "DONE". A name that is
    // not known, the empty one included, gives 7 and no exception.
    const Case cases[] = {
        {L"PREINDEXING", 0}, {L"INDEXING", 1}, {L"PROCESSING_VIDEO", 2}, {L"COMMIT", 3}, {L"DONE", 4},
        {L"done", 4},        {L"PreCaching", 5}, {L"", 7},               {L"PAUSED", 7},
    };
    for (const Case& c : cases) {
        // The filler runs later, when the request is answered, so it holds its own copy of the
        // name.
        const std::wstring name = c.text;
        stub.reply(L"GetIndexingState", 0, [name](VARIANT& out) {
            // The answer has four elements: state name, processed count, total and current item.
            // The -1 in the second reaches the caller unchanged, so code that computes progress
            // must expect a negative count.
            VUtil::CreateArray(out, VT_VARIANT, 4);
            VUtil::PutElement_wstring(out, 0, name);
            VUtil::PutElement_long(out, 1, -1);
            VUtil::PutElement_long(out, 2, 40);
            VUtil::PutElement_wstring(out, 3, L"/m/a.mp3");
        });
        // The starting values differ from the expected ones, so an argument that was never written
        // would be noticed.
        int state = 99, processed = 0, total = 0;
        std::wstring item;
        media.getIndexingState(state, processed, total, item);
        EXPECT_EQ(state, c.state) << narrow(c.text);
        EXPECT_EQ(processed, -1);
        EXPECT_EQ(total, 40);
        EXPECT_EQ(item, L"/m/a.mp3");
    }
    // A count that is text: the out-arguments stay as they were.
    stub.reply(L"GetIndexingState", 0, [](VARIANT& out) { StubKivMedia::texts(out, {L"DONE", L"1", L"2", L""}); });
    int state = 99, processed = 98, total = 97;
    std::wstring item = L"before";
    EXPECT_EQ(thrown([&] { media.getIndexingState(state, processed, total, item); }).getCode(), -1);
    // "DONE" was valid and came first, yet the state is still 99. The four values are therefore
    // read and checked before the first out-argument is written.
    EXPECT_EQ(state, 99);
    EXPECT_EQ(processed, 98);
    EXPECT_EQ(item, L"before");
    EXPECT_EQ(log.count("[KivMediaInterface::getIndexingState] Unknown KivMedia state: PAUSED"), 1);
}

TEST_F(MediaClientNetns, UploadFolderSettingNames)
{
    // Only the exact names "audio" and "photo" have settings of their own in this table. Any other
    // name tried falls back to the video setting, so "Audio" with a capital letter ends there too,
    // without an error.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"audio", L"upload.folder.audio"}, {L"photo", L"upload.folder.photo"}, {L"video", L"upload.folder.video"},
        {L"document", L"upload.folder.video"}, {L"Audio", L"upload.folder.video"}, {L"tv", L"upload.folder.video"},
    };
    HeldVariant sent;
    for (const auto& c : cases) {
        EXPECT_EQ(media.getUploadFolder(L"ann", c.first), L"/srv/upload");
        input(L"GetUserSetting", sent);
        EXPECT_EQ(textAt(sent.v, 1), c.second) << narrow(c.first);
        // Reading and writing must build the same setting name from the media type, or a folder
        // that was set could not be read back. The name is element 1 in both requests, and the new
        // folder is element 2.
        media.setUploadFolder(L"ann", c.first, L"/srv/new");
        input(L"SetUserSetting", sent);
        EXPECT_EQ(textAt(sent.v, 1), c.second);
        EXPECT_EQ(textAt(sent.v, 2), L"/srv/new");
    }
}

TEST_F(MediaClientNetns, AppleIndexingSwitches)
{
    HeldVariant sent;
    // The switch is stored as the text "true" or "false" under a name that contains the
    // application.
    media.enableITunesIndexing(true, L"ann");
    input(L"SetUserSetting", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"app.iTunes.enabled");
    EXPECT_EQ(textAt(sent.v, 2), L"true");
    media.enableIPhotoIndexing(false, L"ann");
    input(L"SetUserSetting", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"app.iPhoto.enabled");
    EXPECT_EQ(textAt(sent.v, 2), L"false");

    // Only the exact text "true" counts as on. "TRUE" and "1" read as off without an error, so
    // whatever writes the setting must use small letters.
    const std::pair<const wchar_t*, bool> values[] = {{L"true", true}, {L"false", false}, {L"TRUE", false}, {L"1", false}};
    for (const auto& v : values) {
        const std::wstring text = v.first;
        stub.reply(L"GetUserSetting", 0, [text](VARIANT& out) {
            out.vt = VT_BSTR;
            out.bstrVal = SysAllocString(text.c_str());
        });
        EXPECT_EQ(media.isIPhotoIndexingEnabled(L"ann"), v.second) << narrow(v.first);
    }
    input(L"GetUserSetting", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"app.iPhoto.enabled");
    stub.reply(L"GetUserSetting", 0); // unset
    // A setting without a value is not the same as off: it raises the not-found code 404. Callers
    // that want a default must catch it.
    const KivAPIException e = thrown([&] { media.isITunesIndexingEnabled(L"ann"); });
    EXPECT_EQ(e.getCode(), 404);
}

TEST_F(MediaClientNetns, RecordingSearchSendsSevenElements)
{
    LogCapture log;
    EXPECT_FALSE(media.isRecording(L"ann"));
    HeldVariant sent;
    input(L"SearchMedia", sent);
    // Fatal on purpose, since the lines below read up to index 6.
    ASSERT_EQ(VUtil::GetArrayLength(sent.v), 7);
    EXPECT_EQ(textAt(sent.v, 0), L"ann");
    EXPECT_EQ(textAt(sent.v, 1), L"mediaType=\"video.file.recorded.tv\" pvrState=recording");
    EXPECT_EQ(textAt(sent.v, 2), L"pvrState");
    EXPECT_EQ(textAt(sent.v, 3), L"");
    EXPECT_EQ(textAt(sent.v, 4), L"");
    // The last two elements are numbers, not texts. The final 50 is also what getTuner sends,
    // while getChannelList sends 0 there.
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 5), 0);
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 6), 50);

    // The answer announces two items and contains two. A count above zero turns the result to
    // true, and the same number appears in the log line.
    stub.reply(L"SearchMedia", 0, [](VARIANT& out) { StubKivMedia::searchAnswer(out, 2, {L"pvrState"}, {{L"recording"}, {L"recording"}}); });
    EXPECT_TRUE(media.isRecording(L"ann"));
    EXPECT_EQ(log.count("[KivMediaInterface::isRecording] retrieved 2 recordings"), 1);

    // An empty login is still sent; the library's refusal comes back.
    stub.reply(L"SearchMedia", -1);
    const KivAPIException e = thrown([&] { media.isRecording(L""); });
    EXPECT_EQ(e.getCode(), -1);
    // The message names the request in front of the text of the general check. The return code is
    // printed signed in decimal and unsigned in hexadecimal, hence -1 and 0xffffffff.
    EXPECT_STREQ(e.getMessage(), L"SearchMedia: Vek error detected in VUtil::CheckSingleRetcode : hr = -1 - 0xffffffff");
    input(L"SearchMedia", sent);
    EXPECT_EQ(textAt(sent.v, 0), L"");
}

TEST_F(MediaClientNetns, SearchAnswersOfTheWrongShape)
{
    using Filler = StubKivMedia::Filler;
    const auto fine = [](VARIANT& out) { StubKivMedia::searchAnswer(out, 1, {L"title", L"path", L"channelNumber"}, {{L"a", L"/a", L"1"}}); };
    // Builds a filler that writes the valid answer first and then replaces one element, so a case
    // is wrong in exactly one place. The captures are by value because index and make are gone
    // once this function returns, while the filler is called later.
    const auto withElement = [fine](long index, std::function<void(VARIANT&)> make) {
        return Filler([fine, index, make](VARIANT& out) {
            fine(out);
            HeldVariant value;
            make(value.v);
            StubKivMedia::replaceElement(out, index, value.v);
        });
    };
    const auto text = [](VARIANT& v) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(L"7");
    };
    // The numbers in the messages are VARIANT type codes: 0 is empty, 3 a long, 8 a string, and
    // 8192 is added for an array. An array of variants is thus 8192 + 12 = 8204, and an array of
    // strings 8192 + 8 = 8200.
    struct Case {
        const char* label;
        Filler fill;
        const wchar_t* message;
        // Marks answers whose fault lies in the field names or the items. isRecording accepts
        // these, while the channel list and the tuner search must fail.
        bool channelsOnly;
    };
    const Case cases[] = {
        {"no answer", Filler(), L"SearchMedia: invalid response: checkType failed, got 0, expected 8204", false},
        {"texts",
         [](VARIANT& out) {
             // The length of 5 is right here and only the element type is wrong, so the type check
             // is what fails. The next case is the reverse: right type, but four elements.
             VUtil::CreateArray(out, VT_BSTR, 5);
             for (LONG i = 0; i < 5; ++i)
                 VUtil::PutElement_wstring(out, i, L"t");
         },
         L"SearchMedia: invalid response: checkType failed, got 8200, expected 8204", false},
        {"four elements", [](VARIANT& out) { StubKivMedia::rows(out, {{}, {}, {}, {}}); },
         L"SearchMedia: invalid response: checkArrayType failed, got length 4, expect 5+", false},
        {"count as text", withElement(0, text), L"SearchMedia: invalid itemCount: checkType failed, got 8, expected 3", false},
        {"field as number",
         withElement(3, [](VARIANT& v) {
             VUtil::CreateArray(v, VT_VARIANT, 2);
             VUtil::PutElement_wstring(v, 0, L"title");
             VUtil::PutElement_long(v, 1, 4);
         }),
         L"SearchMedia: invalid fieldName: checkType failed, got 3, expected 8", true},
        {"items as text", withElement(4, text), L"parseRegisterSearch: invalid itemList: checkType failed, got 8, expected 8204", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stub.reply(L"SearchMedia", 0, c.fill);
        // Set anew for each case, so that a value written by an earlier one cannot hide a change
        // made by this one.
        std::wstring title = L"t0", path = L"p0";
        const KivAPIException channels = thrown([&] { media.getChannelList(L"ann", L"tv.channel"); });
        EXPECT_EQ(channels.getCode(), -1);
        EXPECT_STREQ(channels.getMessage(), c.message);
        const KivAPIException tuner = thrown([&] { media.getTuner(L"ann", L"tv.tuner", title, path); });
        EXPECT_STREQ(tuner.getMessage(), c.message);
        EXPECT_EQ(title, L"t0");
        EXPECT_EQ(path, L"p0");
        if (c.channelsOnly)
            EXPECT_NO_THROW(media.isRecording(L"ann")); // it reads neither fields nor items
        else
            EXPECT_STREQ(thrown([&] { media.isRecording(L"ann"); }).getMessage(), c.message);
    }
}

TEST_F(MediaClientNetns, ChannelListKeepsItemsWithTitleAndPath)
{
    stub.reply(L"SearchMedia", 0, [](VARIANT& out) {
        // The fields come in another order than the request names them: channelNumber is first
        // here and last there. Values must therefore be matched through the field names in the
        // answer, not by the position asked for. The last row has one value more than there are
        // fields, which must be ignored.
        StubKivMedia::searchAnswer(out, 5, {L"channelNumber", L"title", L"path"},
                                   {{L"12.3", L"News", L"/tv/news"},
                                    {L"5", L"", L"/tv/untitled"},
                                    {L"6", L"No path", L""},
                                    {L"", L"Sport", L"/tv/sport"},
                                    {L"x", L"Film", L"/tv/film", L"extra value without field"}});
        // A sixth item that is no array is passed over.
        HeldVariant items, loose;
        // The item list is taken out of element 4, enlarged to six entries and put back at the
        // end. The announced count stays 5, so it disagrees with the length of the list.
        VUtil::GetElement_VARIANT(out, 4, items.v);
        VUtil::RedimArray(items.v, 6);
        loose.v.vt = VT_BSTR;
        loose.v.bstrVal = SysAllocString(L"loose");
        StubKivMedia::replaceElement(items.v, 5, loose.v);
        StubKivMedia::replaceElement(out, 4, items.v);
    });
    const std::vector<ChannelInfo> channels = media.getChannelList(L"ann", L"tv.channel");
    // Of the five rows, the one without a title and the one without a path are dropped, and the
    // loose text is passed over. News, Sport and Film remain, in the order of the answer.
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].getName(), L"News");
    EXPECT_EQ(channels[0].getPath(), L"/tv/news");
    // "12.3" is split at the point into major 12 and minor 3. A number that is empty or not
    // numeric gives -1, and the channel stays in the list.
    EXPECT_EQ(channels[0].getMajor(), 12);
    EXPECT_EQ(channels[0].getMinor(), 3);
    EXPECT_EQ(channels[1].getName(), L"Sport");
    EXPECT_EQ(channels[1].getMajor(), -1);
    EXPECT_EQ(channels[1].getMinor(), -1);
    EXPECT_EQ(channels[2].getName(), L"Film");
    EXPECT_EQ(channels[2].getMajor(), -1);

    HeldVariant sent;
    input(L"SearchMedia", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"mediaType=\"tv.channel\"");
    EXPECT_EQ(textAt(sent.v, 2), L"title, path, channelNumber");
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 6), 0);
}

TEST_F(MediaClientNetns, TunerIsTheFirstItemWithAPath)
{
    stub.reply(L"SearchMedia", 0, [](VARIANT& out) {
        StubKivMedia::searchAnswer(out, 3, {L"title", L"path", L"mediaType"},
                                   {{L"No path", L"", L"tv.tuner"}, {L"Tuner A", L"/tuners/a", L"tv.tuner"}, {L"Tuner B", L"/tuners/b", L"tv.tuner"}});
    });
    std::wstring title = L"before", path = L"before";
    // The login may be empty here, unlike the media type, which is required. The first row has no
    // path and is passed over, so Tuner A wins over Tuner B by coming earlier.
    media.getTuner(L"", L"tv.tuner", title, path);
    EXPECT_EQ(title, L"Tuner A");
    EXPECT_EQ(path, L"/tuners/a");
    HeldVariant sent;
    input(L"SearchMedia", sent);
    EXPECT_EQ(textAt(sent.v, 1), L"mediaType=\"tv.tuner\"");
    EXPECT_EQ(textAt(sent.v, 2), L"title, path, mediaType");
    EXPECT_EQ(VUtil::GetElement_long(sent.v, 6), 50);

    stub.reply(L"SearchMedia", 0, [](VARIANT& out) {
        StubKivMedia::searchAnswer(out, 1, {L"title", L"path", L"mediaType"}, {{L"No path", L"", L"tv.tuner"}});
    });
    title = L"kept";
    path = L"kept too";
    // An answer without a usable tuner raises nothing and leaves both arguments as they were. A
    // caller can notice this only by setting them to known values before the call.
    media.getTuner(L"ann", L"tv.tuner", title, path);
    EXPECT_EQ(title, L"kept");
    EXPECT_EQ(path, L"kept too");
}
