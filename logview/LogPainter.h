#pragma once

#include "LogRecordStore.h"
#include "LogRowMap.h"
#include "LogViewMetrics.h"

#include <QPalette>
#include <QRect>

class QPainter;

// Draws the log's rows on screen; each row is drawn in at most three pieces (before, inside and
// after the selection), placed by the font's widths so selection and hit tests agree. Glyphs are
// drawn directly: the text engine's shaping is the costly part and plain log text needs none.
class LogPainter {
public:
    // What one paint shows.
    struct Frame {
        LogRowMap::RowPos top; // the first row shown
        QRect exposed;         // what needs drawing, in the viewport
        int width = 0;         // of the viewport
        int height = 0;
        int sideMargin = 0;
        int topMargin = 0;
        qsizetype selectionStart = 0;
        qsizetype selectionEnd = 0;
        qsizetype caret = -1; // -1: no caret drawn (no focus)
        int caretWidth = 1;
        QPalette palette;
    };

    LogPainter(const LogRecordStore& store, const LogRowMap& rows, const LogViewMetrics& metrics)
        : m_store(store)
        , m_rows(rows)
        , m_metrics(metrics) {}

    void paint(QPainter& p, const Frame& f) const;

private:
    const LogRecordStore& m_store;
    const LogRowMap& m_rows;
    const LogViewMetrics& m_metrics;
};
