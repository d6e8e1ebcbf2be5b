// Every caption of the three windows shows whole: ctest runs these at the scales a desktop may
// set (QT_SCALE_FACTOR 1, 1.5 and 2). A caption shows whole when its text lies inside the room
// the style draws it in, and left of any later control that covers the right part of its own.
#include "collapsed_bar.h"
#include "file_list_window.h"
#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

using namespace quenlith::qt;

namespace {

// The room of `control`'s caption and where its text lies, in the control's coordinates.
struct Caption {
    QString text;
    QRect room;
    QRect text_box;
};

Caption CaptionOf(const QWidget& control) {
    const QFontMetrics metrics(control.font());
    Caption caption;
    Qt::Alignment alignment = Qt::AlignHCenter;
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        caption.text = label->text();
        caption.room = label->contentsRect();
        alignment = label->alignment() & Qt::AlignHorizontal_Mask;
        if (alignment == Qt::AlignLeft && label->frameWidth() > 0) {
            // QLabel's indent for a framed label: half an "x" in from the frame.
            caption.room.setLeft(caption.room.left() + metrics.horizontalAdvance(QLatin1Char('x')) / 2);
        }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool check = qobject_cast<const QCheckBox*>(button) != nullptr;
        caption.text = button->text();
        caption.room = button->style()->subElementRect(
            check ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, button);
        alignment = check ? Qt::AlignLeft : Qt::AlignHCenter;
    }
    const int width = metrics.horizontalAdvance(caption.text);
    const int height = metrics.tightBoundingRect(caption.text).height();
    const int left = alignment == Qt::AlignLeft ? caption.room.left()
                                                : caption.room.left() + (caption.room.width() - width) / 2;
    caption.text_box = QRect(left, caption.room.top() + (caption.room.height() - height) / 2, width, height);
    return caption;
}

// The later siblings of `control` that lie over `area` (in the parent's coordinates): those
// are drawn above it.
QStringList Covering(const QWidget& control, const QRect& area) {
    const QWidget& parent = *control.parentWidget();
    QStringList covering;
    bool above = false;
    for (const QObject* child : parent.children()) {
        const auto* sibling = qobject_cast<const QWidget*>(child);
        if (sibling == &control) {
            above = true;
        } else if (above && sibling != nullptr && sibling->isVisibleTo(&parent) &&
                   sibling->geometry().intersects(area)) {
            covering << sibling->objectName();
        }
    }
    return covering;
}

void ExpectEveryCaptionWhole(const QWidget& window) {
    int captions = 0;
    for (const QWidget* control : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const Caption caption = CaptionOf(*control);
        if (caption.text.isEmpty()) {
            continue;
        }
        ++captions;
        SCOPED_TRACE(control->objectName().toStdString() + " \"" + caption.text.toStdString() + "\" in " +
                     control->font().family().toStdString());
        const QRect& text = caption.text_box;
        EXPECT_TRUE(caption.room.contains(text))
            << "text " << text.left() << ".." << text.right() << " x " << text.top() << ".." << text.bottom()
            << " in room " << caption.room.left() << ".." << caption.room.right() << " x "
            << caption.room.top() << ".." << caption.room.bottom();
        EXPECT_EQ(Covering(*control, text.translated(control->pos())).join(' ').toStdString(), "")
            << "text " << text.left() << ".." << text.right() << " covered";
    }
    EXPECT_GT(captions, 0);
}

TEST(CaptionsTest, EveryCaptionOfTheMainWindowShowsWhole) {
    MainWindow window;
    ExpectEveryCaptionWhole(window);
}

TEST(CaptionsTest, EveryCaptionOfTheCollapsedBarShowsWhole) {
    QWidget mainWindow;
    CollapsedBar bar(mainWindow);
    ExpectEveryCaptionWhole(bar);
}

TEST(CaptionsTest, EveryCaptionOfTheFileListWindowShowsWhole) {
    FileListWindow window;
    ExpectEveryCaptionWhole(window);
}

// The three windows draw in one font, the panel's.
TEST(CaptionsTest, TheWindowsShareTheMainWindowsFont) {
    MainWindow window;
    QWidget mainWindow;
    CollapsedBar bar(mainWindow);
    FileListWindow fileList;
    EXPECT_EQ(bar.font().toString().toStdString(), window.font().toString().toStdString());
    EXPECT_EQ(fileList.font().toString().toStdString(), window.font().toString().toStdString());
}

} // namespace
