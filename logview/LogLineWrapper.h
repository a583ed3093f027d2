#pragma once

#include "LogLineText.h"
#include "LogViewMetrics.h"

#include <vector>

// Wraps one line into display rows of a given width: after a blank where one fits, else
// anywhere; blanks may hang past the edge. Widths are the metrics' own, in 1/64 pixel, so the
// rows agree with what is drawn, selected and hit by the mouse.
class LogLineWrapper {
public:
    explicit LogLineWrapper(const LogViewMetrics& metrics)
        : m_metrics(metrics) {}
    // Start of each display row; the first row starts at 0.
    std::vector<int> wrap(const LogLineText& t, qreal width) const;

private:
    const LogViewMetrics& m_metrics;
};
