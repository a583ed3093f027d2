/*
 * Strips the sizing frame from a window once, when it is first held, then filters the
 * application's native messages so that the frame stays off. The set of held handles links the two
 * halves: messages for a window outside it pass through untouched. Style changes are edited on
 * their way, while edge hits and the Size command are answered here.
 */
#include "SingleBorderFilter.h"

#include <QCoreApplication>
#include <QWidget>

namespace {

bool isSizingEdge(LRESULT hit) {
    switch (hit) {
    case HTLEFT:
    case HTRIGHT:
    case HTTOP:
    case HTBOTTOM:
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT:
    case HTSIZE:
        return true;
    default:
        return false;
    }
}

} // namespace

SingleBorderFilter& SingleBorderFilter::instance() {
    static SingleBorderFilter* filter = [] {
        auto* f = new SingleBorderFilter;
        // Needs the application object to exist already.
        QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    return *filter;
}

void SingleBorderFilter::hold(QWidget* window) {
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    if (m_windows.contains(hwnd))
        return; // shown again after a minimise: held already
    m_windows.insert(hwnd);
    // The handle is captured by value, since the widget can no longer be asked for it once
    // destroyed.
    QObject::connect(window, &QObject::destroyed, [hwnd] { instance().m_windows.remove(hwnd); });
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    if (style & WS_THICKFRAME) {
        // The client area keeps its size: the frame around it becomes the thin one.
        RECT client{};
        GetClientRect(hwnd, &client);
        SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR(WS_THICKFRAME));
        // The client origin is 0,0, so borders of 3 around a width of 400 give -3 to 403, an outer
        // width of 406.
        RECT outer = client;
        AdjustWindowRectEx(&outer, DWORD(style & ~LONG_PTR(WS_THICKFRAME)), FALSE,
                           DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
        SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE |
                         SWP_NOOWNERZORDER);
    }
}

bool SingleBorderFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* result) {
    if (eventType != "windows_generic_MSG")
        return false;
    auto* msg = static_cast<MSG*>(message);
    if (!m_windows.contains(msg->hwnd))
        return false;
    switch (msg->message) {
    case WM_STYLECHANGING:
        // Extended styles send this message too, and there the same bit means WS_EX_APPWINDOW.
        if (msg->wParam == WPARAM(GWL_STYLE)) {
            auto* change = reinterpret_cast<STYLESTRUCT*>(msg->lParam);
            change->styleNew &= ~DWORD(WS_THICKFRAME);
        }
        return false; // the system and Qt go on with the style as changed here
    case WM_NCHITTEST: {
        const LRESULT hit = DefWindowProcW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
        if (!isSizingEdge(hit))
            return false;
        *result = HTBORDER;
        return true;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits itself: 0xF001, a drag of the left edge, masks to 0xF000,
        // SC_SIZE.
        if ((msg->wParam & 0xFFF0) == SC_SIZE) {
            *result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}
