// The home page's tiles: each shows an icon, the desktop theme's by its
// freedesktop name where the theme has one, else the one shipped with the
// program; none is a flat square.
#include "kiv/controlpanel/KHomePage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

namespace {

/// The share of the picture taken by its most frequent colour other than
/// the corner's (the background): a letter tile is mostly its one colour.
double flatShare(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(0, 0);
    QHash<QRgb, int> counts;
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                most = std::max(most, ++counts[image.pixel(x, y)]);
    return double(most) / (image.width() * image.height());
}

/// Whether two pictures look alike, pixel for pixel within rounding
/// (compared premultiplied, so faint edges count as little as they show).
bool sameLook(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage p = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage q = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            for (int shift : {0, 8, 16, 24})
                if (std::abs(int((s >> shift) & 0xFF) - int((t >> shift) & 0xFF)) > 2)
                    return false;
        }
    return true;
}

/// A theme of the test's own that has only a red "folder".
class OneIconTheme {
public:
    OneIconTheme()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("kivtest/48x48/places"));
        QFile index(m_dir.path() + QStringLiteral("/kivtest/index.theme"));
        if (index.open(QIODevice::WriteOnly))
            index.write("[Icon Theme]\nName=kivtest\nDirectories=48x48/places\n\n"
                        "[48x48/places]\nSize=48\nType=Fixed\n");
        QImage red(48, 48, QImage::Format_ARGB32);
        red.fill(Qt::red);
        red.save(m_dir.path() + QStringLiteral("/kivtest/48x48/places/folder.png"));
        m_paths = QIcon::themeSearchPaths();
        m_name = QIcon::themeName();
        QIcon::setThemeSearchPaths({m_dir.path()});
        QIcon::setThemeName(QStringLiteral("kivtest"));
    }
    ~OneIconTheme()
    {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_name);
    }

private:
    QTemporaryDir m_dir;
    QStringList m_paths;
    QString m_name;
};

TEST(HomePage, EveryTileShowsTheThemesIconOrTheShippedOne)
{
    const OneIconTheme theme;
    KHomePage page;
    page.resize(400, 400);
    const struct {
        KHomePage::Page page;
        const char* icon;
    } tiles[] = {{KHomePage::Page::General, "preferences-system"}, {KHomePage::Page::MediaSources, "folder"},
                 {KHomePage::Page::Webcam, "camera-web"},          {KHomePage::Page::MediaServers, "network-server"},
                 {KHomePage::Page::MyProfile, "avatar-default"},   {KHomePage::Page::Accounts, "system-users"},
                 {KHomePage::Page::TV, "video-display"}};
    for (const auto& tile : tiles) {
        SCOPED_TRACE(tile.icon);
        QPushButton* button = page.button(tile.page);
        ASSERT_FALSE(button->icon().isNull());
        const QImage shown = button->icon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
        if (QLatin1String(tile.icon) == QLatin1String("folder")) {
            EXPECT_EQ(shown.pixel(24, 24), QColor(Qt::red).rgba()) << "the theme's own";
            continue;
        }
        const QImage shipped = QImage(QStringLiteral(":/icons/img/icons_home/%1.png").arg(QLatin1String(tile.icon)))
                                   .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(shipped.isNull());
        EXPECT_TRUE(sameLook(shown, shipped));
        EXPECT_LT(flatShare(button->grab().toImage()), 0.4);
    }
}

} // namespace
