/*
 * Fills the widget with the palette's button colour and outlines it, letting mouse events through.
 */
#include "Shape.h"

#include <QPainter>

Shape::Shape(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.setPen(QPen(Qt::black, 1));
    // A 1-pixel outline extends one pixel beyond the given width and height, hence the shrink.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
