/*
 * A proxy style for a tab bar that paints each tab label itself and gives every tab a fixed size;
 * only the tab shape still goes to the base style.
 */
#include "windows/CustomTabStyle.h"

#include <QPainter>
#include <QStyleOptionTab>

CustomTabStyle::~CustomTabStyle() = default;

void CustomTabStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    // The label is painted flat: white when selected or under the mouse, #EFEFF1 otherwise, then
    // the text centred in a 10-point font in #111111. An option that is not a tab paints nothing.
    if (element == CE_TabBarTabLabel) {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (!tab)
            return;
        painter->setPen(QPen(QBrush(Qt::transparent), 0));
        const bool highlighted = tab->state & (State_Selected | State_MouseOver);
        painter->save();
        painter->fillRect(tab->rect, highlighted ? QColor(Qt::white) : QColor(0xef, 0xef, 0xf1));
        painter->restore();
        QFont font(QStringLiteral("微软雅黑"));
        font.setPointSize(10);
        font.setWeight(QFont::Normal);
        painter->setFont(font);
        painter->setPen(QColor(0x11, 0x11, 0x11));
        painter->drawText(tab->rect, int(Qt::AlignCenter), tab->text);
        return;
    }
    // Only the tab shape falls back to the base style; every other element draws nothing.
    if (element == CE_TabBarTab)
        QProxyStyle::drawControl(element, option, painter, widget);
}

QSize CustomTabStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget) const
{
    // Every tab is 120 by 50, whatever its text.
    if (type == CT_TabBarTab)
        return QSize(120, 50);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}
