#pragma once

#include <QWidget>

// An upright rectangle with a 1-pixel black outline on the button face. It draws the guide
// lines that tie a frame field to the control below it; it takes no input and no focus.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
