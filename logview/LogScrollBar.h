#pragma once

#include <QRect>
#include <QScrollBar>
#include <QStyleOptionSlider>

// The log's scroll bar. While lines stream in, its range grows with every frame, yet its slider
// moves by a pixel only now and then: it repaints only when what it shows has changed.
class LogScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit LogScrollBar(QWidget* parent = nullptr);
    // Range, steps and value set together: the slider's in-between places are never drawn.
    void beginSetup();
    void endSetup();

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // What the last paint showed: the slider, and whether each end was reached (the arrows).
    struct Shown {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Shown& o) const {
            return slider == o.slider && atMinimum == o.atMinimum && atMaximum == o.atMaximum;
        }
        bool operator!=(const Shown& o) const { return !(*this == o); }
    };
    Shown current();
    // The style's view of the bar, made whole again after a paint, a resize or a change of
    // style, font, palette or state; between those only its numbers follow, so that a frame's
    // check costs the slider's geometry, not a style option made afresh.
    QStyleOptionSlider m_option;
    bool m_optionWhole = false;
    Shown m_shown;
    bool m_painted = false;
    bool m_settingUp = false;
};
