/*
 * Asks for a folder with Qt's dialog, or in a non-interactive run answers from
 * TARN_NONINTERACTIVE_FOLDER and logs the title, start folder and answer.
 */
#include "shell/FolderChooser.h"

#include "Log/log_helper.h"
#include "shell/MessageBoxes.h"

#include <QFileDialog>

QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    if (isNonInteractive()) {
        const QString answer = qEnvironmentVariable("TARN_NONINTERACTIVE_FOLDER");
        LogInfo("选择文件夹[%s]：%s -> %s", title.toUtf8().constData(), startFolder.toUtf8().constData(),
                answer.isEmpty() ? "取消" : answer.toUtf8().constData());
        return answer;
    }
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}
