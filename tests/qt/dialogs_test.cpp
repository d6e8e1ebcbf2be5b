// The input prompt offscreen, answered as a user answers it: "Browse…" pressed with the pointer
// or the keyboard, the folder chooser answered by the test, then Return.
#include "dialogs.h"
#include "test_support.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quenlith::qt;

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

struct ReturnRow {
    const char* what;
    bool keyboard;    // "Browse…" pressed with Space once it has the focus, else clicked
    QString choice;   // the chooser's answer, "" for its Cancel
    QString accepted; // what the prompt returns
};

void PrintTo(const ReturnRow& row, std::ostream* out) {
    *out << row.what;
}

class InputBoxReturnTest : public ::testing::TestWithParam<ReturnRow> {
  protected:
    void SetUp() override { Dialogs::ResetForTest(); }
    void TearDown() override {
        Dialogs::ResetForTest();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog was left open";
    }
};

// Return after "Browse…" accepts the prompt with the field's text: the focus is back on the
// text, where "Browse…", had it kept the focus, would take Return and open the chooser again.
TEST_P(InputBoxReturnTest, ReturnAfterBrowseAcceptsTheText) {
    const ReturnRow& row = GetParam();
    Dialogs::SetNextFolderChoice(row.choice);
    Dialogs::SetNextFolderChoice(QStringLiteral("/srv/again")); // for a chooser opened again
    QString selected;
    QString leftOpenWith;
    QTimer drive;
    drive.setInterval(5);
    QObject::connect(&drive, &QTimer::timeout, [&] {
        auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (prompt == nullptr) {
            return;
        }
        drive.stop();
        auto* browse = prompt->findChild<QPushButton*>(QStringLiteral("Browse"));
        auto* text = prompt->findChild<QLineEdit*>();
        if (browse == nullptr || text == nullptr) {
            ADD_FAILURE() << "no Browse button or no text field";
            prompt->reject();
            return;
        }
        if (row.keyboard) {
            browse->setFocus(Qt::TabFocusReason);
            QTest::keyClick(browse, Qt::Key_Space);
        } else {
            QTest::mouseClick(browse, Qt::LeftButton);
        }
        selected = text->selectedText();
        // Where a key goes: to the prompt's focused widget.
        QTest::keyClick(prompt->focusWidget() != nullptr ? prompt->focusWidget() : prompt, Qt::Key_Return);
        if (prompt->isVisible()) {
            leftOpenWith = prompt->textValue();
            prompt->reject();
        }
    });
    drive.start();
    const QString reply =
        Dialogs::InputBox(nullptr, QStringLiteral("Enter the new mp3 folder..."), Dialogs::ApplicationTitle,
                          QStringLiteral("c:\\mp3s\\"), QStringLiteral("/srv/tunes"));

    EXPECT_TRUE(leftOpenWith.isNull())
        << "Return left the prompt open, its text " << leftOpenWith.toStdString();
    EXPECT_EQ(reply, row.accepted);
    if (!row.choice.isEmpty()) {
        EXPECT_EQ(selected, row.accepted) << "the chosen folder is not selected, to be typed over";
    }
    EXPECT_EQ(Dialogs::TakeAnswered().size(), 1U) << "the chooser opened more than once";
}

INSTANTIATE_TEST_SUITE_P(Browse, InputBoxReturnTest,
                         ::testing::Values(ReturnRow{"a chosen folder after a click", false,
                                                     QStringLiteral("/srv/new"), QStringLiteral("/srv/new/")},
                                           ReturnRow{"a chosen folder after Space", true,
                                                     QStringLiteral("/srv/new"), QStringLiteral("/srv/new/")},
                                           ReturnRow{"a cancelled chooser keeps the text", false, QString(),
                                                     QStringLiteral("c:\\mp3s\\")}),
                         quenlith::test::ByWhat());

} // namespace
