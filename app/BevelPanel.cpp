#include "BevelPanel.h"

#include <QPainter>

BevelPanel::BevelPanel(QWidget* parent)
    : QFrame(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // Two 1-pixel rings: the children's coordinates count from inside them.
    setContentsMargins(2, 2, 2, 2);
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    // Sunken outer ring: dark on top and left, light on bottom and right; the inner ring the
    // other way round, which reads as raised.
    auto ring = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    };
    ring(outer, pal.color(QPalette::Dark), pal.color(QPalette::Light));
    ring(inner, pal.color(QPalette::Light), pal.color(QPalette::Dark));
}
