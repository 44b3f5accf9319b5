// Virtual paths of files below the root folders of a login's file.
#include "ModelTestSupport.h"

#include "kiv/store/CUser.h"

#include "kiv/platform/Text.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Works on real files below the test's root folder. Paths are passed relative to it, and at()
// turns them into the absolute form that the app and the RootPath table use.
class VirtualPathTest : public BuiltLibraryTest {
protected:
    std::wstring at(const std::string& relative) const { return kiv::platform::utf8ToWide(root.path() + relative); }
    void makeFile(const std::string& relative) const
    {
        const std::filesystem::path path(root.path() + relative);
        // An ofstream makes no folders, so the parents have to exist first.
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a path is computed.
        std::ofstream(path) << "x";
    }
    std::string addRoot(const std::string& relative, const wchar_t* type)
    {
        std::vector<int64_t> removed;
        CUser user(login, L"", L"", L"", L"");
        EXPECT_EQ(user.addRootPath(*holder, at(relative), type, removed), 0);
        // Returns the new row's key as text, since a virtual path begins with that number.
        return std::to_string(count(L"SELECT RootPathID FROM RootPath WHERE Text='" + at(relative) + L"'"));
    }
    std::wstring of(const std::string& relative, const std::wstring& type, bool fallback)
    {
        return app->computeVirtualPath(*holder, at(relative), type, fallback);
    }
};

TEST_F(VirtualPathTest, TheRootNumberItsNameAndTheFoldersBelow)
{
    makeFile("/Media/Music/Live/2008/a.mp3");
    makeFile("/Media/Music/b.mp3");
    makeFile("/Media/Music2/x/c.mp3");
    makeFile("/Other/Live/d.mp3");
    // No root folder yet.
    EXPECT_EQ(of("/Media/Music/b.mp3", L"audio.file", true), L"");
    const std::string music = addRoot("/Media/Music", L"audio");
    // The lookup above ran while no root folder existed; clearing the table lets the next one see
    // the root just added.
    app->clearRootFolderTable();
    const std::wstring id = kiv::platform::utf8ToWide(music);
    // A match gives the root's number, its own name and the folders below, without the file name;
    // a path that is itself a folder keeps its last part. The fallback applies when no root fits
    // and keeps only the nearest folder, so Live/2008/a.mp3 becomes __kiv__/2008. A missing file
    // gives an empty path even with the fallback on.
    const struct {
        const char* file;
        const wchar_t* type;
        bool fallback;
        std::wstring expected;
    } cases[] = {
        {"/Media/Music/Live/2008/a.mp3", L"audio/mpeg", false, id + L"/Music/Live/2008"},
        {"/Media/Music/b.mp3", L"audio.file", false, id + L"/Music"},
        {"/Media/Music/Live", L"audio.file", false, id + L"/Music/Live"},
        // Registered for audio only.
        {"/Media/Music/Live/2008/a.mp3", L"video.file", false, L""},
        {"/Media/Music/Live/2008/a.mp3", L"video.file", true, L"__kiv__/2008"},
        // A sibling that shares the root's text is not below it.
        {"/Media/Music2/x/c.mp3", L"audio.file", false, L""},
        {"/Other/Live/d.mp3", L"audio.file", true, L"__kiv__/Live"},
        {"/Media/Music/missing.mp3", L"audio.file", true, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(of(c.file, c.type, c.fallback), c.expected) << c.file;
}

} // namespace
