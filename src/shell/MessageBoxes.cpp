/*
 * Shows the shell's message boxes, or, when the environment asks for a non-interactive run, logs
 * each box's title and text and answers without opening a window. The environment is read again on
 * every call, so a change to it takes effect at the next box.
 */
#include "shell/MessageBoxes.h"

#include "Log/log_helper.h"

#include <QMessageBox>
#include <QPushButton>

bool isNonInteractive()
{
    return qEnvironmentVariable("TARN_NONINTERACTIVE") == "1";
}

void showInformation(const QString& title, const QString& text)
{
    if (isNonInteractive()) {
        LogInfo("消息框[%s]：%s\n", title.toUtf8().constData(), text.toUtf8().constData());
        return;
    }
    QMessageBox::information(nullptr, title, text);
}

bool askQuestion(const QString& title, const QString& text, const QString& acceptText, const QString& rejectText)
{
    if (isNonInteractive()) {
        // The answer is lowered before comparing, so "YES" or "Ok" also accept; an unset variable
        // or any other text rejects.
        const QString answer = qEnvironmentVariable("TARN_NONINTERACTIVE_ANSWER").toLower();
        const bool accepted = answer == "yes" || answer == "ok";
        LogInfo("消息框[%s]：%s -> %s\n", title.toUtf8().constData(), text.toUtf8().constData(),
                accepted ? "yes" : "no");
        return accepted;
    }
    QMessageBox box(QMessageBox::Question, title, text);
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    box.addButton(rejectText, QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.exec();
    return box.clickedButton() == accept;
}
