// The collapsed bar: a tiny frameless bar, always on top, that stands in for the main window
// while it is folded away; and the collapser that folds the main window into it and back.
#pragma once

#include "quenlith/frontend/folding.h"

#include <QPoint>
#include <QWidget>

#include <memory>

namespace quenlith::qt {

class CollapsedBar : public QWidget {
    Q_OBJECT

  public:
    // Loads the bar and places it at the top centre of the screen that `mainWindow` is on; it
    // is not shown.
    explicit CollapsedBar(const QWidget& mainWindow);

  signals:
    // "V" was pressed, or the bar was closed by the desktop's own means.
    void restoreRequested();

  protected:
    // Closed by the desktop's own means (a shortcut, the window menu): the bar asks for the
    // restore as its "V" does, so the program is never left running with no window.
    void closeEvent(QCloseEvent* event) override;

  private:
    void Place(const QWidget& mainWindow, const QRect& handle);
};

// Folds the main window into the bar and back. The main window owns one; the bar is loaded by
// the first collapse and then stays loaded, so later collapses show it where it was left.
class Collapser : public QObject {
  public:
    explicit Collapser(QWidget& mainWindow);
    ~Collapser() override;
    Collapser(const Collapser&) = delete;
    Collapser& operator=(const Collapser&) = delete;

    // Shows the bar, moves the main window up by kCollapseOffsetTwips and hides it.
    void Collapse();
    // Puts the main window back exactly where it was at the collapse, hides the bar and shows
    // the main window. Does nothing unless collapsed. The bar's restore request runs it.
    void Restore();

    // The bar, or null before the first collapse.
    CollapsedBar* Bar() const { return bar_.get(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& mainWindow_;
    quenlith::frontend::Fold fold_; // keeps the main window's place at the collapse
    bool returning_ = false;        // restored, not yet exposed again
    std::unique_ptr<CollapsedBar> bar_;
};

} // namespace quenlith::qt
