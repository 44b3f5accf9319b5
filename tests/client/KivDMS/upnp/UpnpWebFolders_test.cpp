// The memory folder (the description document) and the file folder (the
// device icons, an allow-list of the bin folder).
#include "kiv/dms/UpnpWebFile.h"
#include "kiv/dms/UpnpWebMemory.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Drives the two folder handlers directly, without a server: getInfo fills a UpnpFileInfo that the
// test allocates and deletes, open gives a handle, readHandle drains it and close ends it. The
// memory tests compare what comes back with this one document. The file tests compare with what
// Installation writes into a temporary bin folder, whose parent it registers as InstallDir.
// Installation is therefore built before the UpnpWebFile that is to serve from it.
const std::string kDocument = "<?xml version=\"1.0\"?><root>one document</root>";

// Collects reads of at most chunk bytes until one returns 0 or less. An error ends the loop just
// as the end of data does, so a failure shows only as missing bytes when the caller compares.
std::string readHandle(const UpnpWebServer::VirtualFolderHandler& folder, void* handle, unsigned chunk)
{
    std::string out;
    std::vector<char> buffer(chunk);
    for (int n; (n = folder.read(handle, buffer.data(), chunk)) > 0;)
        out.append(buffer.data(), static_cast<std::size_t>(n));
    return out;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

/// An installation whose bin folder holds the two icons and a program.
struct Installation {
    // Must stay declared before bin, whose initializer calls root.path(); members are initialized
    // in order of declaration.
    TempRoot root;
    std::string bin = root.path() + "/install/bin";
    Installation()
    {
        ::mkdir((root.path() + "/install").c_str(), 0700);
        ::mkdir(bin.c_str(), 0700);
        ::mkdir((bin + "/sub").c_str(), 0700);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(root.path() + "/install"));
        // The count is 8 signature bytes plus the 10 of "-png-bytes". Change it together with the
        // text: a larger count would read past the literal. The JPEG has 21 bytes, so a mix-up of
        // the two icons also shows in the length.
        writeFile(bin + "/kivLogo_120.png", std::string("\x89PNG\r\n\x1a\n-png-bytes", 18));
        writeFile(bin + "/kivLogo_120.jpg", "\xff\xd8\xff-jpeg-bytes-longer");
        // This file, the program and the nested icon really exist, so refusing them has to come
        // from the name and not from a failed lookup on disk.
        writeFile(bin + "/kivLogo_120.PNG", "capitals");
        writeFile(bin + "/Kiv", "#!program");
        writeFile(bin + "/sub/kivLogo_120.png", "nested");
    }
};

} // namespace

TEST(UpnpWebMemory, EveryPathGetsTheWholeDocumentPerOpen)
{
    UpnpWebMemory folder("text/xml; charset=\"UTF-8\"", kDocument);
    for (const char* path : {"", "description.xml", "a/b/c", "../x"}) {
        UpnpFileInfo* info = UpnpFileInfo_new();
        ASSERT_EQ(folder.getInfo(nullptr, path, info), 0);
        EXPECT_EQ(UpnpFileInfo_get_FileLength(info), static_cast<off_t>(kDocument.size()));
        EXPECT_STREQ(UpnpFileInfo_get_ContentType_cstr(info), "text/xml; charset=\"UTF-8\"");
        EXPECT_EQ(UpnpFileInfo_get_LastModified(info), 0);
        UpnpFileInfo_delete(info);
    }
    // Two readers at once, in small and large chunks: each gets everything, then 0.
    std::string got[2];
    // Each thread opens its own handle, so the read position has to belong to the handle; a
    // position kept in the folder would split the 46 bytes between the readers. The threads write
    // different elements of got and are joined before the comparison, so no lock is needed.
    std::thread a([&] {
        void* h = folder.open(nullptr, "x", UPNP_READ);
        got[0] = readHandle(folder, h, 3);
        folder.close(h);
    });
    std::thread b([&] {
        void* h = folder.open(nullptr, "y", UPNP_READ);
        // The buffer is far larger than the document, so read has to return the 46 bytes there are
        // and not the size asked for.
        got[1] = readHandle(folder, h, 100000);
        folder.close(h);
    });
    a.join();
    b.join();
    EXPECT_EQ(got[0], kDocument);
    EXPECT_EQ(got[1], kDocument);
}

TEST(UpnpWebMemory, WritingAndSeekingAreRefused)
{
    TempRoot root;
    UpnpWebMemory folder("text/plain", kDocument);
    LogCapture log;
    // The same path opens for reading on the next line, so it is the mode that is refused here.
    EXPECT_EQ(folder.open(nullptr, "", UPNP_WRITE), nullptr);
    void* h = folder.open(nullptr, "", UPNP_READ);
    char buffer[4] = {};
    EXPECT_EQ(folder.writeFunc(h, buffer, 4), -1);
    EXPECT_EQ(folder.seekFunc(h, 0, 0), -1);
    EXPECT_EQ(folder.close(h), 0);
    EXPECT_EQ(folder.close(nullptr), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("UpnpWebMemory::writeFunc not implemented"), std::string::npos);
    EXPECT_NE(text.find("UpnpWebMemory::seekFunc not implemented"), std::string::npos);
}

TEST(UpnpWebFile, ServesTheTwoIconsAndRefusesEveryOtherName)
{
    Installation install;
    UpnpWebFile folder;
    struct Case {
        const char* path;
        int result;
        const char* contentType;
    } cases[] = {
        {"kivLogo_120.png", 0, "image/png"},
        {"kivLogo_120.jpg", 0, "image/jpeg"},
        {"Kiv", -1, nullptr},                    // in the bin folder, but not an icon
        {"kivLogo_120.PNG", -1, nullptr},        // capitals are another name
        {"../bin/Kiv", -1, nullptr},             // climbing out and back in
        {"../../install/bin/kivLogo_120.png", -1, nullptr},
        {"sub/../kivLogo_120.png", -1, nullptr}, // no folder part at all
        {"sub/kivLogo_120.png", -1, nullptr},
        {"/kivLogo_120.png", -1, nullptr},
        {"kivLogo_120.png?x=1", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const Case& c : cases) {
        UpnpFileInfo* info = UpnpFileInfo_new();
        EXPECT_EQ(folder.getInfo(nullptr, c.path, info), c.result) << c.path;
        // Opened even when getInfo has refused the path: open takes a path of its own and has to
        // apply the allow-list itself.
        void* handle = folder.open(nullptr, c.path, UPNP_READ);
        if (c.result == 0) {
            EXPECT_STREQ(UpnpFileInfo_get_ContentType_cstr(info), c.contentType) << c.path;
            EXPECT_EQ(UpnpFileInfo_get_IsDirectory(info), 0);
            const std::string bytes = readFileBytes(install.bin + "/" + c.path);
            EXPECT_EQ(UpnpFileInfo_get_FileLength(info), static_cast<off_t>(bytes.size()));
            ASSERT_NE(handle, nullptr) << c.path;
            // Chunks of 5 take the 18-byte PNG over several reads, the last one partial.
            EXPECT_EQ(readHandle(folder, handle, 5), bytes);
            EXPECT_EQ(folder.close(handle), 0);
        } else {
            EXPECT_EQ(handle, nullptr) << c.path;
        }
        UpnpFileInfo_delete(info);
    }
}

TEST(UpnpWebFile, ReadOnlySeeksAndAMissingIcon)
{
    Installation install;
    UpnpWebFile folder;
    EXPECT_EQ(folder.open(nullptr, "kivLogo_120.png", UPNP_WRITE), nullptr);

    void* handle = folder.open(nullptr, "kivLogo_120.jpg", UPNP_READ);
    ASSERT_NE(handle, nullptr);
    const std::string bytes = readFileBytes(install.bin + "/kivLogo_120.jpg");
    // Origins 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END. Offset 4 of the 21-byte JPEG leaves
    // 17 bytes to read.
    EXPECT_EQ(folder.seek(handle, 4, 0), 0);
    EXPECT_EQ(readHandle(folder, handle, 64), bytes.substr(4));
    // The read before this ran to the end of the file; seeking has to make the handle readable
    // again. Three bytes back from the end leaves "ger".
    EXPECT_EQ(folder.seek(handle, -3, 2), 0);
    EXPECT_EQ(readHandle(folder, handle, 64), bytes.substr(bytes.size() - 3));
    EXPECT_EQ(folder.seek(handle, 0, 3), -1);
    EXPECT_EQ(folder.close(handle), 0);
    EXPECT_EQ(folder.close(nullptr), 0);

    ::unlink((install.bin + "/kivLogo_120.png").c_str());
    // The name is still on the allow-list but its file is gone, so getInfo has to look at the disk
    // when asked.
    UpnpFileInfo* info = UpnpFileInfo_new();
    EXPECT_EQ(folder.getInfo(nullptr, "kivLogo_120.png", info), -1);
    UpnpFileInfo_delete(info);
}
