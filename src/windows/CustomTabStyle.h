#pragma once

#include <QProxyStyle>

// Draws the settings window's vertical tab bar: each tab a flat 120 by 50 cell, white when
// selected or under the mouse and light grey otherwise, its title centred and upright.
// Meant for a tab bar only: every control element other than the tab and its label draws
// nothing. Does not: draw frames, focus marks or icons.
// Threads: GUI thread only.
class CustomTabStyle : public QProxyStyle {
    Q_OBJECT
public:
    CustomTabStyle() = default;
    ~CustomTabStyle() override;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};
