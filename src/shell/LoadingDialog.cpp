/*
 * Shows a frameless, always-on-top 200×200 loading box with an animated GIF and a line of tips
 * text. The background is translucent, so paintEvent draws the white rounded panel itself, and the
 * blue drop shadow surrounds it. cancelBtnClicked emits cancelWaiting and then closes the dialog.
 */
#include "shell/LoadingDialog.h"

#include <QBrush>
#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMovie>
#include <QPainter>

LoadingDialog::LoadingDialog(QWidget* parent) : QDialog(parent)
{
    setFixedSize(200, 200);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(32, 101, 165, 255));
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);

    frame_ = new QFrame(this);
    frame_->setGeometry(10, 10, 200, 200);

    animationLabel_ = new QLabel(frame_);
    animationLabel_->setGeometry(25, 10, 140, 105);
    animationLabel_->setScaledContents(true);
    // The movie is created without a Qt parent, so the destructor deletes it.
    movie_ = new QMovie(QStringLiteral(":/images/loading.gif"));
    movie_->setScaledSize(QSize(140, 105));
    animationLabel_->setMovie(movie_);
    movie_->start();

    tipsLabel_ = new QLabel(frame_);
    tipsLabel_->setGeometry(35, 120, 120, 50);
    tipsLabel_->setObjectName(QStringLiteral("tips"));
    tipsLabel_->setAlignment(Qt::AlignCenter);
    tipsLabel_->setStyleSheet(
        QStringLiteral("QLabel#tips{font-family:\"Microsoft YaHei\";font-size: 15px;color: #333333;}"));
}

LoadingDialog::~LoadingDialog()
{
    delete movie_;
    delete animationLabel_;
    delete tipsLabel_;
    delete frame_;
}

void LoadingDialog::setTips(const QString& text)
{
    tipsLabel_->setText(text);
}

void LoadingDialog::moveToCenter(QWidget* widget)
{
    if (!widget)
        return;
    // Centres on the widget's geometry: for a widget at x 100 that is 800 wide, x becomes 100 +
    // (800 − 200) / 2 = 400.
    move(widget->x() + (widget->width() - width()) / 2, widget->y() + (widget->height() - height()) / 2);
}

void LoadingDialog::cancelBtnClicked()
{
    emit cancelWaiting();
    // exec() then returns -1, after listeners of cancelWaiting have run.
    done(-1);
}

void LoadingDialog::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(Qt::white));
    painter.setPen(Qt::transparent);
    // The panel is inset 9 px on each side, 182×182 inside the 200×200 dialog, leaving room for
    // the shadow.
    painter.drawRoundedRect(QRect(9, 9, width() - 18, height() - 18), 8, 8);
    QDialog::paintEvent(event);
}
