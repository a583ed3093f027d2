#pragma once

#include <QFrame>

// A captionless box with a sunken single border and a raised inner bevel, on the button face.
// It groups the argument field and never takes the focus itself.
class BevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit BevelPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
