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
    enum class Kind { Prompt, Message };
    Kind kind = Kind::Message;
    QString caption;
    QString text;    // the prompt text or the message
    QString initial; // the prompt's initial text
    quenlith::frontend::MessageIcon icon = quenlith::frontend::MessageIcon::None;
};

// A modal input prompt with OK and Cancel. Returns the text as typed, or "" on Cancel (and
// when the program ends while the prompt is open).
QString InputBox(QWidget* parent, const QString& prompt, const QString& caption, const QString& initial);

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
// The dialogs answered from the queue so far, oldest first; clears the record.
std::vector<Request> TakeAnswered();
// Forgets queued answers, the record and the ending mark.
void ResetForTest();

} // namespace Dialogs

} // namespace quenlith::qt
