#include "dialogs.h"

#include <QAbstractButton>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

#include <deque>
#include <utility>

namespace quenlith::qt {

namespace Dialogs {

namespace {

bool ending = false;
std::deque<QString> answers;
std::vector<Request> answered;

bool TakeQueued(const Request& request, QString& reply) {
    if (answers.empty()) {
        return false;
    }
    reply = answers.front();
    answers.pop_front();
    answered.push_back(request);
    return true;
}

} // namespace

QString InputBox(QWidget* parent, const QString& prompt, const QString& caption, const QString& initial) {
    QString reply;
    if (TakeQueued({Request::Kind::Prompt, caption, prompt, initial, quenlith::frontend::MessageIcon::None},
                   reply)) {
        return reply;
    }
    if (ending) {
        return {};
    }
    // On the heap behind a guard: a parent deleted while the dialog waits takes the dialog with it.
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(prompt);
    dialog->setTextValue(initial);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int result = dialog->exec();
    if (dialog.isNull()) {
        return {};
    }
    const QString text = dialog->textValue();
    delete dialog;
    return (ending || result != QDialog::Accepted) ? QString() : text;
}

bool MsgBox(QWidget* parent, const QString& text, quenlith::frontend::MessageIcon icon,
            const QString& caption) {
    QString reply;
    if (TakeQueued({Request::Kind::Message, caption, text, {}, icon}, reply)) {
        return true;
    }
    if (ending) {
        return false;
    }
    QPointer<QMessageBox> box = new QMessageBox(
        icon == quenlith::frontend::MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
        text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText); // a file name is never markup
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    if (box.isNull()) {
        return false;
    }
    // Leaving the loop because the program ends is no answer. Closing the box (the window
    // manager's close, Escape) counts as its OK, as it is the only button.
    const bool dismissed = box->clickedButton() != nullptr;
    delete box;
    return dismissed && !ending;
}

void SetEnding() {
    ending = true;
}
bool Ending() {
    return ending;
}

void SetNextAnswer(const QString& text) {
    answers.push_back(text);
}

std::vector<Request> TakeAnswered() {
    return std::exchange(answered, {});
}

void ResetForTest() {
    answers.clear();
    answered.clear();
    ending = false;
}

} // namespace Dialogs

} // namespace quenlith::qt
