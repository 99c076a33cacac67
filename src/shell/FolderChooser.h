#pragma once

#include <QString>

class QWidget;

// The one way the shell asks the user for a folder. Under TARN_NONINTERACTIVE=1 no dialog is
// shown: the answer is TARN_NONINTERACTIVE_FOLDER, a cancel when that is unset, and the question
// is logged. Does not check or create the folder it answers.
// GUI thread only; a QApplication must exist unless the run is non-interactive.

// The chosen folder as the dialog gives it, "" when cancelled. The dialog shows folders only,
// starts at `startFolder` and is modal to `parent` (none when null).
QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder);
