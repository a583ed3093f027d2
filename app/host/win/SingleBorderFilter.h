#pragma once

#include <QAbstractNativeEventFilter>
#include <QSet>

#include <windows.h>

class QWidget;

// The fixed single border of a window that can still be minimised and maximised, as Windows
// draws it for such a window: no sizing frame (WS_THICKFRAME) and so no edge that a drag or the
// system menu's Size resizes by. Qt gives a window with a maximise button a sizing frame and
// sets the style again when the window's flags change; this filter takes the frame out of every
// style change of the windows it holds, and answers a sizing edge's hit test as a plain border.
class SingleBorderFilter : public QAbstractNativeEventFilter {
public:
    static SingleBorderFilter& instance(); // installed on the application at the first call

    void hold(QWidget* window);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    SingleBorderFilter() = default;
    QSet<HWND> m_windows;
};
