/*
 * Takes a picture of a page and looks for signs that it was drawn badly. The check method shows
 * the window, saves the picture and then tests in turn for a blank image, for no visible child and
 * for clipping, returning at the first failure. clipProblem walks the page's widgets and asks the
 * local helpers which of them to judge and whether their text fits. An empty string means no
 * problem throughout these helpers.
 */
#include "PageShot.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace kiv::test {

namespace {

QString describe(const QWidget* widget)
{
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget->objectName();
    return QStringLiteral("%1 %2").arg(QLatin1String(widget->metaObject()->className()), name);
}

/// Children that a scroll area moves past its edges on purpose (cells,
/// scrolled contents) and Qt's own inner parts are not judged.
bool judged(const QWidget* widget, const QWidget* page)
{
    // The walk goes from the parent up to and including the page. A scroll area that contains the
    // page itself is not looked at, so a page placed inside one is still judged.
    for (const QWidget* w = widget->parentWidget(); w && w != page->parentWidget(); w = w->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(w)) {
            if (widget != area && area->viewport() && (widget == area->viewport() || area->viewport()->isAncestorOf(widget)))
                return false;
        }
    }
    return !widget->objectName().startsWith(QLatin1String("qt_"));
}

QString textProblem(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        // Rich text is left out because its source includes markup, and measuring that would not
        // give the width of what is shown.
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            return QString();
        // Wrapped text can grow downwards, so its height at the current width is what counts, not
        // its width.
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                return QStringLiteral("%1: its wrapped text needs %2 px of height, it has %3")
                    .arg(describe(label))
                    .arg(label->heightForWidth(label->width()))
                    .arg(label->height());
            return QString();
        }
        const int needed = std::max(label->sizeHint().width(),
                                    label->fontMetrics().horizontalAdvance(label->text()));
        if (needed > label->width())
            return QStringLiteral("%1: \"%2\" needs %3 px, it has %4")
                .arg(describe(label), label->text())
                .arg(needed)
                .arg(label->width());
        return QString();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return QString();
        // The size hint also covers what the style draws around the text. With a hint of 80 px, a
        // text of 60 px and a width of 70 px, the button is reported as needing 80.
        const int needed = std::max(button->sizeHint().width(),
                                    button->fontMetrics().horizontalAdvance(button->text()));
        if (needed > button->width())
            return QStringLiteral("%1: \"%2\" needs %3 px, it has %4")
                .arg(describe(button), button->text())
                .arg(needed)
                .arg(button->width());
    }
    return QString();
}

} // namespace

// The image must have at least one pixel, as the first one is read straight away; check tests for
// a null or empty image before it calls this.
bool PageShot::singleColour(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

PageShot::PageShot(const QString& testName)
    : m_folder(QStringLiteral(KIV_PAGESHOT_DIR "/") + testName)
{
    // Creates missing parent folders too and accepts a folder that already exists.
    QDir().mkpath(m_folder);
}

QString PageShot::clipProblem(const QWidget* page)
{
    // The page comes first, followed by its descendants at every depth, so a problem of the page's
    // own text is reported before those of its children.
    QList<const QWidget*> widgets{page};
    for (const QWidget* child : page->findChildren<QWidget*>())
        widgets.append(child);
    for (const QWidget* widget : widgets) {
        // Visibility is asked relative to the page, so a widget inside a hidden branch is skipped
        // even if it is not hidden itself.
        if (!widget->isVisibleTo(page) && widget != page)
            continue;
        if (!judged(widget, page))
            continue;
        // Geometry is in the parent's coordinates, where the parent's rect starts at (0,0). In a
        // parent 100 px wide, a child at x 90 may be 10 px wide; at 20 px it is reported.
        if (widget != page && widget->parentWidget() &&
            !widget->parentWidget()->rect().contains(widget->geometry()))
            return QStringLiteral("%1 at (%2,%3 %4x%5) lies outside its parent %6 (%7x%8)")
                .arg(describe(widget))
                .arg(widget->x())
                .arg(widget->y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(describe(widget->parentWidget()))
                .arg(widget->parentWidget()->width())
                .arg(widget->parentWidget()->height());
        const QString problem = textProblem(widget);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

::testing::AssertionResult PageShot::check(QWidget* page, const QString& pageName)
{
    QWidget* window = page->window();
    if (!window->isVisible())
        window->show();
    if (!QTest::qWaitForWindowExposed(window, 5000))
        return ::testing::AssertionFailure() << pageName.toStdString() << ": its window was never exposed";
    // Runs the event loop a little longer so that pending layout and paint events are handled
    // before the grab.
    QTest::qWait(50);
    const QPixmap picture = page->grab();
    const QString path = m_folder + QLatin1Char('/') + pageName + QStringLiteral(".png");
    // Saved before the checks, so that a page that fails them leaves a picture to look at; the
    // failure messages name its path.
    if (!picture.save(path))
        return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    const QImage image = picture.toImage();
    // The size tests come first because singleColour reads pixel (0,0).
    if (image.isNull() || image.width() == 0 || image.height() == 0 || singleColour(image))
        return ::testing::AssertionFailure() << pageName.toStdString() << " is blank (a single colour): "
                                             << path.toStdString();
    bool visibleChild = false;
    for (const QWidget* child : page->findChildren<QWidget*>())
        visibleChild = visibleChild || child->isVisibleTo(page);
    if (!visibleChild)
        return ::testing::AssertionFailure() << pageName.toStdString() << " shows no child widget: "
                                             << path.toStdString();
    const QString problem = clipProblem(page);
    if (!problem.isEmpty())
        return ::testing::AssertionFailure() << pageName.toStdString() << " is clipped: " << problem.toStdString()
                                             << " (" << path.toStdString() << ")";
    return ::testing::AssertionSuccess() << path.toStdString();
}

} // namespace kiv::test
