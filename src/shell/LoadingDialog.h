#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QMovie;
class QPaintEvent;

// A frameless, always-on-top 200 by 200 box with a running loading animation and a one-line tip,
// shown while a long job (printing a page) runs. It has no button of its own: cancelBtnClicked is
// there for callers that connect to it through the meta-object system, and ends the dialog with
// -1 after emitting cancelWaiting.
// Does not: position itself (moveToCenter does, on request), or stop the animation while hidden.
// Threads: GUI thread only.
class LoadingDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadingDialog(QWidget* parent = nullptr);
    ~LoadingDialog() override;

    // Set before the dialog is first shown.
    void setTips(const QString& text);

    // Centres the dialog over the widget, taking the widget's position within its own parent;
    // nothing for a null widget.
    void moveToCenter(QWidget* widget);

public slots:
    void cancelBtnClicked();

signals:
    void cancelWaiting();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFrame* frame_ = nullptr;
    QLabel* animationLabel_ = nullptr;
    QMovie* movie_ = nullptr;
    QLabel* tipsLabel_ = nullptr;
};
