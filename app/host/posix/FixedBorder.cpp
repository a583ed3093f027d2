#include "FixedBorder.h"

#include <QGuiApplication>
#include <QWidget>

#if ZELTOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// A resize step wider and higher than any screen: a manager that keeps to the window's size
// steps (all of them do, by the ICCCM) cannot make it bigger or smaller by its border or keys,
// while it may still maximise it, which managers allow only to a window they may resize.
// Minimum = maximum would fix the size too, but openbox and metacity then drop maximise.
constexpr int BeyondAnyScreen = 32767;

} // namespace

void FixedBorder::apply(QWidget* window, bool minimiseAndMaximise) {
#if ZELTOR_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->windowHandle())
        return;
    if (minimiseAndMaximise && window->sizeIncrement() != QSize(BeyondAnyScreen, BeyondAnyScreen)) {
        // The stored size, as first shown, is the base and the least; the steps from it lie off
        // every screen. Once: a maximised window shown again after a minimise is no measure.
        window->setMinimumSize(window->size());
        window->setBaseSize(window->size());
        window->setSizeIncrement(BeyondAnyScreen, BeyondAnyScreen);
    }
    // Qt always asks the window manager for resize handles on X11. The Motif hints are the
    // property window managers read for the functions and decorations of a window; rewrite them
    // without the handles. A window that can be maximised keeps the resize function, since
    // window managers refuse to maximise a window they may not resize.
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
        FuncResize = 1u << 1,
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
    const uint32_t minMaxFunctions =
        minimiseAndMaximise ? FuncResize | FuncMinimize | FuncMaximize : 0;
    const uint32_t minMaxDecorations = minimiseAndMaximise ? DecorMinimize | DecorMaximize : 0;
    const uint32_t hints[5] = {HintsFunctions | HintsDecorations,
                               FuncMove | FuncClose | minMaxFunctions,
                               DecorBorder | DecorTitle | DecorMenu | minMaxDecorations, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom,
                        atom, 32, 5, hints);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
    Q_UNUSED(minimiseAndMaximise);
#endif
}
