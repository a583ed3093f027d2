/*
 * Drops slider changes that would leave the picture as it is. Each paint records in m_shown what
 * it draws, and later changes are compared with that by asking the style where the slider would
 * now stand. Between beginSetup() and endSetup() changes are held back, and one comparison at the
 * end decides on a repaint.
 */
#include "LogScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

LogScrollBar::LogScrollBar(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent) {}

LogScrollBar::Shown LogScrollBar::current() {
    if (!m_optionWhole) {
        initStyleOption(&m_option);
        m_optionWhole = true;
    } else {
        m_option.rect = rect();
        m_option.minimum = minimum();
        m_option.maximum = maximum();
        m_option.sliderPosition = sliderPosition();
        m_option.sliderValue = value();
        m_option.singleStep = singleStep();
        m_option.pageStep = pageStep();
    }
    Shown s;
    s.slider =
        style()->subControlRect(QStyle::CC_ScrollBar, &m_option, QStyle::SC_ScrollBarSlider, this);
    s.atMinimum = value() == minimum();
    s.atMaximum = value() == maximum();
    return s;
}

void LogScrollBar::sliderChange(SliderChange change) {
    if (m_settingUp)
        return; // settled in endSetup(), once range and value are both in place
    // While the slider is held down, every change goes on to the base class.
    if (m_painted && !isSliderDown() && current() == m_shown)
        return; // nothing on screen would change
    QScrollBar::sliderChange(change);
}

void LogScrollBar::beginSetup() {
    m_settingUp = true;
}

void LogScrollBar::endSetup() {
    m_settingUp = false;
    if (!m_painted || current() != m_shown)
        update();
}

void LogScrollBar::paintEvent(QPaintEvent* e) {
    // Cleared first, so that current() builds the option afresh and m_shown matches this paint.
    m_optionWhole = false;
    m_shown = current();
    m_painted = true;
    QScrollBar::paintEvent(e);
}

void LogScrollBar::resizeEvent(QResizeEvent* e) {
    // The recorded picture is for the old size, so changes pass unfiltered until the next paint.
    m_painted = false;
    m_optionWhole = false;
    QScrollBar::resizeEvent(e);
}

void LogScrollBar::changeEvent(QEvent* e) {
    m_optionWhole = false;
    QScrollBar::changeEvent(e);
}
