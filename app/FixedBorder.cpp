#include "FixedBorder.h"

#include <QGuiApplication>
#include <QWidget>

#if ZELTOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

void FixedBorder::apply(QWidget* window) {
#if ZELTOR_HAVE_XCB
    // Qt always lets the window manager offer resizing on X11. The Motif hints are the
    // property window managers read for the functions and decorations of a window; rewrite them
    // without the resize function and without the resize handles.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->windowHandle())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static constexpr char atomName[] = "_MOTIF_WM_HINTS";
    const auto cookie = xcb_intern_atom(connection, 0, sizeof atomName - 1, atomName);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return;
    const xcb_atom_t atom = reply->atom;
    free(reply);

    enum : uint32_t {
        HintsFunctions = 1u << 0,
        HintsDecorations = 1u << 1,
        FuncMove = 1u << 2,
        FuncMinimize = 1u << 3,
        FuncMaximize = 1u << 4,
        FuncClose = 1u << 5,
        DecorBorder = 1u << 1,
        DecorTitle = 1u << 3,
        DecorMenu = 1u << 4,
        DecorMinimize = 1u << 5,
        DecorMaximize = 1u << 6,
    };
    const uint32_t hints[5] = {
        HintsFunctions | HintsDecorations, FuncMove | FuncMinimize | FuncMaximize | FuncClose,
        DecorBorder | DecorTitle | DecorMenu | DecorMinimize | DecorMaximize, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom,
                        atom, 32, 5, hints);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}
