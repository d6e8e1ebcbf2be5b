#include "dialogs.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <deque>
#include <utility>

namespace quenlith::qt {

namespace Dialogs {

namespace {

bool ending = false;
std::deque<QString> answers;
std::deque<QString> folderChoices;
std::vector<Request> answered;

bool TakeQueued(const Request& request, QString& reply, std::deque<QString>& queue = answers) {
    if (queue.empty()) {
        return false;
    }
    reply = queue.front();
    queue.pop_front();
    answered.push_back(request);
    return true;
}

// "Browse…" among the prompt's buttons, beside OK and Cancel: fills the text field from the
// folder chooser and leaves the prompt open, with the focus back on the text (selected when the
// chooser filled it), so that Return then means OK. Left on "Browse…", which takes Return as
// the focused button does, it would open the chooser again.
void AddBrowseButton(QInputDialog& dialog, const QString& caption, const QString& start) {
    // The dialog makes its buttons when it is first laid out.
    static_cast<void>(dialog.sizeHint());
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    if (buttons == nullptr) {
        return;
    }
    QPushButton* browse = buttons->addButton(QString::fromUtf8(quenlith::frontend::kBrowseCaption),
                                             QDialogButtonBox::ActionRole);
    browse->setObjectName(QStringLiteral("Browse"));
    browse->setAccessibleName(QStringLiteral("Browse for the folder"));
    QPointer<QInputDialog> guard(&dialog);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [guard, caption, start] {
        const QString folder = ChooseFolder(guard, caption, start);
        // The prompt may be gone with its parent, or the program ending, once the chooser returns.
        if (guard.isNull() || ending) {
            return;
        }
        if (!folder.isEmpty()) {
            guard->setTextValue(WithTrailingSeparator(folder));
        }
        if (auto* text = guard->findChild<QLineEdit*>()) {
            if (!folder.isEmpty()) {
                text->selectAll();
            }
            text->setFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace

QString WithTrailingSeparator(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) {
    QString reply;
    if (TakeQueued({Request::Kind::FolderChooser, caption, {}, start, quenlith::frontend::MessageIcon::None},
                   reply, folderChoices)) {
        return reply;
    }
    if (ending) {
        return {};
    }
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

QString InputBox(QWidget* parent, const QString& prompt, const QString& caption, const QString& initial,
                 const QString& browseFrom) {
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
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setLabelText(prompt);
    dialog->setTextValue(initial);
    if (!browseFrom.isNull()) {
        AddBrowseButton(*dialog, caption, browseFrom);
    }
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

void SetNextFolderChoice(const QString& folder) {
    folderChoices.push_back(folder);
}

std::vector<Request> TakeAnswered() {
    return std::exchange(answered, {});
}

void ResetForTest() {
    answers.clear();
    folderChoices.clear();
    answered.clear();
    ending = false;
}

} // namespace Dialogs

} // namespace quenlith::qt
