// The program's modal dialogs: the input prompt and the message box.
//
// Every dialog goes through here so that tests can answer it without a modal loop: an answer
// queued with SetNextAnswer is taken by the next dialog, which then does not show at all.
#pragma once

#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/design.h"

#include <QString>

#include <vector>

class QWidget;

namespace quenlith::qt {

namespace Dialogs {

// The caption of every prompt and message box.
inline const QString ApplicationTitle = QString::fromLatin1(quenlith::frontend::kApplicationTitle);

struct Request {
    enum class Kind { Prompt, Message, FolderChooser };
    Kind kind = Kind::Message;
    QString caption;
    QString text;    // the prompt text or the message
    QString initial; // the prompt's initial text; the folder the chooser opens at
    quenlith::frontend::MessageIcon icon = quenlith::frontend::MessageIcon::None;
};

// A modal input prompt with OK and Cancel. Returns the text as typed, or "" on Cancel (and
// when the program ends while the prompt is open). With `browseFrom`, it also has "Browse…",
// which opens the folder chooser there (FolderChooser) and puts the chosen folder, with its
// trailing "/", into the text field, where it can still be edited; a cancelled chooser changes
// nothing. Either way the focus is back on the text, so that Return means OK.
QString InputBox(QWidget* parent, const QString& prompt, const QString& caption, const QString& initial,
                 const QString& browseFrom = {});

// The desktop's folder chooser, modal, showing folders only and opening at `start`. Returns the
// chosen folder as the chooser gives it (no trailing "/"), or "" on Cancel.
QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start);

// `folder` with its trailing "/", as a folder text must end.
QString WithTrailingSeparator(const QString& folder);

// A modal message box with an OK button only. Returns true when the user dismissed it, false
// when it was ended by the program's end instead.
bool MsgBox(QWidget* parent, const QString& text, quenlith::frontend::MessageIcon icon,
            const QString& caption);

// Marks the program as ending: dialogs still open report that they were not answered, and no
// further dialog shows.
void SetEnding();
bool Ending();

// ---- For tests ----

// The next dialog shows nothing and gets this answer: the prompt returns the text; a message
// box counts as dismissed. Answers queue up in order.
void SetNextAnswer(const QString& text);
// The next folder chooser shows nothing and returns `folder` ("" for Cancel). Kept apart from
// the other answers, so that a test can answer the chooser of a prompt that really shows.
void SetNextFolderChoice(const QString& folder);
// The dialogs answered from the queue so far, oldest first; clears the record.
std::vector<Request> TakeAnswered();
// Forgets queued answers, the record and the ending mark.
void ResetForTest();

} // namespace Dialogs

} // namespace quenlith::qt
