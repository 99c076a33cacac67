#pragma once

#include <QString>

// The shell's message boxes. Under TARN_NONINTERACTIVE=1 no box is shown: the title and text are
// logged and the call answers at once (a question answers "yes" when TARN_NONINTERACTIVE_ANSWER
// is "yes" or "ok", its default "no" otherwise). GUI thread only; a QApplication must exist
// unless the run is non-interactive.

// An information box with one OK button.
void showInformation(const QString& title, const QString& text);

// A question with two buttons; true when the first (accept) button was chosen.
bool askQuestion(const QString& title, const QString& text, const QString& acceptText, const QString& rejectText);

bool isNonInteractive();
