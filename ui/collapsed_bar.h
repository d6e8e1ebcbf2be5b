// The collapsed bar: a tiny frameless bar, always on top, that stands in for the main window
// while it is folded away.
#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

// The main window moves this far up while collapsed, and back down on restore.
inline constexpr double kCollapseOffsetTwips = 25000.0;

class Form2 : public QWidget {
  public:
    // Loads the bar and places it at the top centre of the screen that `form1` is on; it is not
    // shown. The owner connects Command1 to the restore.
    explicit Form2(const QWidget& form1);

    QLabel* Label1;        // "qlx": drag handle
    QPushButton* Command1; // "V": restore

  protected:
    // Closed by the desktop's own means (a shortcut, the window menu): the bar restores the
    // main window as its "V" does, so the program is never left running with no window.
    void closeEvent(QCloseEvent* event) override;

  private:
    void Place(const QWidget& form1);
};

// Folds the main window into the bar and back. The main window owns one; the bar is loaded by
// the first collapse and then stays loaded, so later collapses show it where it was left.
class Collapser {
  public:
    explicit Collapser(QWidget& form1);
    ~Collapser();
    Collapser(const Collapser&) = delete;
    Collapser& operator=(const Collapser&) = delete;

    // Shows the bar, moves the main window up by kCollapseOffsetTwips and hides it.
    void Collapse();
    // Moves the main window back to where it was before the collapse, hides the bar and shows
    // the main window. Does nothing unless collapsed. The bar's "V" runs it.
    void Restore();

    // The bar, or null before the first collapse.
    Form2* Bar() const { return form2_.get(); }

  private:
    QWidget& form1_;
    QPoint home_; // the main window's place before the collapse
    std::unique_ptr<Form2> form2_;
};
