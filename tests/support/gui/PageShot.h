#pragma once
// Screenshots of shown pages for the window tests: grabs a page from its
// exposed window, writes <test>/<page>.png under the build tree, and fails
// when the page is blank (a single colour, or no visible child) or clipped
// (a visible child outside its parent, or a label, button or check box whose
// text needs more room than it has).

#include <gtest/gtest.h>

#include <QString>

class QImage;
class QWidget;

namespace kiv::test {

class PageShot {
public:
    /// testName: the folder of this test's pictures.
    explicit PageShot(const QString& testName);

    /// Shows page's window when hidden, waits until it is exposed, grabs the
    /// page, writes the picture and checks it.
    ::testing::AssertionResult check(QWidget* page, const QString& pageName);

    /// Where the pictures of this test go.
    QString folder() const { return m_folder; }

    /// True when every pixel of image has the colour of the first.
    static bool singleColour(const QImage& image);

    /// Why page looks clipped; empty when it does not (also for tests of
    /// the check itself).
    static QString clipProblem(const QWidget* page);

private:
    QString m_folder;
};

} // namespace kiv::test
