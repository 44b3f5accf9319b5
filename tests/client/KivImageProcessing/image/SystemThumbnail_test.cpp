/*
 * Checks where a thumbnail comes from: the picture itself, the desktop's thumbnail cache, an icon
 * for the MIME type, or a generic icon as the last resort. Sources are given plain colours of
 * their own, so one pixel in the middle of the result tells which was used, and transparent pixels
 * near the edge show how it was placed. The fixture points XDG_CACHE_HOME into the temporary
 * folder, which keeps the user's real cache out of the results. Tests pass their own list of icon
 * folders when installed themes must not interfere.
 */
#include "kiv/image/SystemThumbnail.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <QCryptographicHash>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using imagetest::wide;

namespace {

QImage solid(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

/// Sets an environment variable for one scope.
class EnvironmentValue {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. Only
    // the pointer to the name is kept, so the name must outlive the object, as a literal does.
    EnvironmentValue(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none. That is what m_had records.
    ~EnvironmentValue()
    {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had{false};
};

class SystemThumbnailTest : public imagetest::ImageFolderTest {
protected:
    void SetUp() override
    {
        // The base class comes first, because root is used for the cache path in the next line.
        ImageFolderTest::SetUp();
        cache = std::make_unique<EnvironmentValue>("XDG_CACHE_HOME", root.path() + "/cache");
    }
    // Dropping the guard here puts the variable back before the next test starts.
    void TearDown() override { cache.reset(); }
    std::string text(const std::string& name)
    {
        const std::string path = file(name);
        // The stream is a temporary, so the file is closed at the end of this statement and its
        // modification time can be read at once.
        std::ofstream(path) << "some words\n";
        return path;
    }
    /// A PNG for path in the thumbnail cache's size folder, with the given modification time.
    void cached(const std::string& path, const char* size, long long mtime, QRgb colour)
    {
        // The cache names a thumbnail after the MD5 of the file's encoded URI, so these bytes must
        // match those the lookup hashes, down to the escaping of special characters.
        const QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded();
        const std::string md5 = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex().toStdString();
        const std::string folder = root.path() + "/cache/thumbnails/" + size;
        std::filesystem::create_directories(folder);
        QImage thumbnail = solid(128, 96, colour);
        // The time goes into the PNG as a text entry, so it must be set before saving. The lookup
        // compares it with the file to tell a current thumbnail from a stale one.
        thumbnail.setText("Thumb::MTime", QString::number(mtime));
        thumbnail.setText("Thumb::URI", QString::fromLatin1(uri));
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(thumbnail.save(QString::fromStdString(folder + "/" + md5 + ".png"), "PNG"));
    }
    // Whole seconds, the unit in which the cached thumbnail records the time.
    static long long mtimeOf(const std::string& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return static_cast<long long>(info.st_mtime);
    }
    std::unique_ptr<EnvironmentValue> cache;
};

} // namespace

TEST_F(SystemThumbnailTest, AnImageIsFittedAndCentredOnATransparentCanvas)
{
    const std::string path = file("photo.PNG");
    ASSERT_TRUE(solid(400, 300, qRgb(0, 200, 0)).save(QString::fromStdString(path), "PNG"));
    QtImageProcessing processing;
    const auto thumbnail = processing.getSystemThumbnail(wide(path), 100, 100);
    ASSERT_TRUE(thumbnail);
    const QImage& image = dynamic_cast<MyQtImage&>(*thumbnail).image();
    // The 400 x 300 picture becomes 100 x 75, which leaves 25 transparent rows shared between top
    // and bottom; row 5 is in the upper strip.
    ASSERT_EQ(image.size(), QSize(100, 100));
    EXPECT_EQ(qAlpha(image.pixel(50, 5)), 0) << "above the 100 x 75 picture";
    EXPECT_EQ(image.pixel(50, 50), qRgba(0, 200, 0, 255));
}

TEST_F(SystemThumbnailTest, TheCacheServesCurrentThumbnailsOnly)
{
    const std::string current = text("current.txt"), stale = text("stale.txt");
    cached(current, "normal", mtimeOf(current), qRgb(255, 0, 0));
    // A recorded time 100 seconds off the real one is enough to rule the thumbnail out.
    cached(stale, "normal", mtimeOf(stale) - 100, qRgb(255, 0, 0));
    // 160 is beyond 128, but only the normal folder holds a thumbnail so far, so the lookup must
    // go on to it.
    const QImage fromCache = SystemThumbnail::make(current, 160, 160);
    ASSERT_EQ(fromCache.size(), QSize(160, 160));
    EXPECT_EQ(fromCache.pixel(80, 80), qRgba(255, 0, 0, 255));
    // The empty list rules out icon themes, so the result can only be the generic icon.
    const QImage fallback = SystemThumbnail::make(stale, 160, 160, QStringList());
    ASSERT_FALSE(fallback.isNull());
    EXPECT_NE(fallback.pixel(80, 80), qRgba(255, 0, 0, 255)) << "a stale thumbnail is not used";
    // Beyond 128 the large folder is looked at first.
    cached(current, "large", mtimeOf(current), qRgb(0, 0, 255));
    // Both sizes are now cached for the same file: blue shows that 256 took the large one, and red
    // in the next line that 100 still takes the normal one.
    EXPECT_EQ(SystemThumbnail::make(current, 256, 256).pixel(128, 128), qRgba(0, 0, 255, 255));
    EXPECT_EQ(SystemThumbnail::make(current, 100, 100).pixel(50, 50), qRgba(255, 0, 0, 255));
}

TEST_F(SystemThumbnailTest, TheMimeTypesIconThenTheGenericIcon)
{
    const std::string icons = root.path() + "/share/icons";
    // An icon is found by theme, size and MIME type, with the slash of text/plain written as a
    // dash in the file name.
    const std::string small = icons + "/testtheme/32x32/mimetypes", big = icons + "/testtheme/256x256/mimetypes";
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(big);
    ASSERT_TRUE(solid(32, 32, qRgb(0, 255, 255)).save(QString::fromStdString(small + "/text-plain.png"), "PNG"));
    ASSERT_TRUE(solid(256, 256, qRgb(255, 255, 0)).save(QString::fromStdString(big + "/text-plain.png"), "PNG"));
    const std::string path = text("notes.txt");
    // The first folder does not exist and must be passed over without ending the search.
    const QStringList themes{QStringLiteral("/nonexistent"), QString::fromStdString(icons)};
    {
        // The smallest icon that reaches the size, centred unscaled.
        const QImage icon = SystemThumbnail::make(path, 24, 24, themes);
        ASSERT_EQ(icon.size(), QSize(24, 24));
        EXPECT_EQ(icon.pixel(12, 12), qRgba(0, 255, 255, 255));
        const QImage large = SystemThumbnail::make(path, 100, 60, themes);
        ASSERT_EQ(large.size(), QSize(100, 60));
        // The 32 pixel icon is too small here, so the yellow one is used. Fitted to a height of 60
        // it leaves at least 20 clear columns on each side, which is why (5, 30) is transparent.
        EXPECT_EQ(large.pixel(50, 30), qRgba(255, 255, 0, 255));
        EXPECT_EQ(qAlpha(large.pixel(5, 30)), 0);
        // A file that is gone still gets the icon of its type.
        EXPECT_EQ(SystemThumbnail::make(file("gone.txt"), 24, 24, themes).pixel(12, 12), qRgba(0, 255, 255, 255));
    }
    // A theme folder in the home folder is one of the standard places.
    std::filesystem::create_directories(root.path() + "/.icons");
    // The theme is moved, not copied, so the next call, made without a list, can only find it
    // through the standard places.
    std::filesystem::rename(icons + "/testtheme", root.path() + "/.icons/testtheme");
    EXPECT_EQ(SystemThumbnail::make(path, 24, 24).pixel(12, 12), qRgba(0, 255, 255, 255));

    // The theme is still in place, but an empty list means that no icon folder is searched at all.
    const QImage generic = SystemThumbnail::make(path, 64, 64, QStringList());
    ASSERT_EQ(generic.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(generic.pixel(32, 32)), 255);
    EXPECT_EQ(qAlpha(generic.pixel(1, 1)), 0);
    EXPECT_TRUE(SystemThumbnail::make(file("gone"), 64, 64).isNull()) << "no file and no extension";
    // A zero side and an oversized canvas give a null image, even though the file exists.
    EXPECT_TRUE(SystemThumbnail::make(path, 0, 64).isNull());
    EXPECT_TRUE(SystemThumbnail::make(path, 20000, 20000).isNull());
}

TEST_F(SystemThumbnailTest, TheInstalledIconThemesHaveIconsForCommonTypes)
{
    const std::string path = text("readme.txt");
    // mimeIcon is called directly because make() would hide a missing icon behind the generic one.
    // The result depends on the themes installed on the machine.
    const QImage icon = SystemThumbnail::mimeIcon(path, 48, 48, SystemThumbnail::iconFolders());
    if (icon.isNull()) KIV_SKIP_OR_FAIL("no icon theme with a text/plain icon under /usr/share/icons");
    EXPECT_GT(icon.width(), 0);
}
