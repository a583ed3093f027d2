// The window, the port prompt and the notice box under a real window manager (openbox or
// metacity, named by ZELTOR_WINDOW_MANAGER) on a private X server: what the manager makes of
// their hints, seen from outside. The pointer is driven through the X server's test extension
// (xdotool), as an operator's mouse would; the manager's answers are read back from the server.
#include "ModalWatcher.h"
#include "NoticeBox.h"
#include "TPortSelectForm.h"
#include "WindowDriver.h"
#include "XSession.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

XSession* session = nullptr;

xcb_connection_t* connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t root() {
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

xcb_atom_t atom(const char* name) {
    const auto cookie = xcb_intern_atom(connection(), 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection(), cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return found;
}

// A window property as 32-bit values (atoms, windows, cardinals).
std::vector<uint32_t> windowProperty(xcb_window_t window, const char* name) {
    const auto cookie =
        xcb_get_property(connection(), 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection(), cookie, nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

bool holds(const std::vector<uint32_t>& atoms, const char* name) {
    return std::find(atoms.begin(), atoms.end(), atom(name)) != atoms.end();
}

// The window's own area (the client, without the manager's frame) in screen pixels.
QRect clientRect(xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr);
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        connection(), xcb_translate_coordinates(connection(), window, root(), 0, 0), nullptr);
    QRect rect;
    if (geometry && place)
        rect = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(place);
    return rect;
}

// Left, right, top and bottom of the manager's frame; empty until the manager has framed it.
std::vector<uint32_t> frameExtents(xcb_window_t window) {
    return windowProperty(window, "_NET_FRAME_EXTENTS");
}

// The outer rectangle, frame included.
QRect frameRect(xcb_window_t window) {
    const std::vector<uint32_t> e = frameExtents(window);
    const QRect client = clientRect(window);
    if (e.size() != 4)
        return client;
    return client.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
}

enum class WmState { Withdrawn = 0, Normal = 1, Iconic = 3 };

WmState wmState(xcb_window_t window) {
    const std::vector<uint32_t> state = windowProperty(window, "WM_STATE");
    return state.empty() ? WmState::Withdrawn : WmState(state[0]);
}

bool viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection(), xcb_get_window_attributes(connection(), window), nullptr);
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return shown;
}

// A request to the manager about `window`, as pagers and task bars send them (EWMH).
void askManager(xcb_window_t window, const char* type, std::vector<uint32_t> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    data.resize(5);
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection(), 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection());
}

constexpr uint32_t Remove = 0, Add = 1, FromPager = 2;

// Waits until the manager has handled every input and request sent before: it handles them in
// order, so once it has answered a request made now (keep `window` above others, then not),
// whatever it did about the earlier ones is done.
bool syncWithManager(xcb_window_t window) {
    for (const uint32_t action : {Add, Remove}) {
        askManager(window, "_NET_WM_STATE", {action, atom("_NET_WM_STATE_ABOVE"), 0, FromPager});
        const bool wanted = action == Add;
        if (!QTest::qWaitFor(
                [&] {
                    return holds(windowProperty(window, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE") ==
                           wanted;
                },
                10000))
            return false;
    }
    return true;
}

// Where the manager has put the window once its place is settled: the window centres itself
// at its first exposure, when its frame is known, and a loaded machine may bring that exposure
// and the manager's answer to it a while after the window is shown. Waits until the frame stands
// at the screen's centre, at most 10 s, and gives the frame last seen.
QRect frameOnceCentred(xcb_window_t window) {
    QRect frame;
    QTest::qWaitFor(
        [&] {
            syncWithManager(window);
            QCoreApplication::processEvents();
            frame = frameRect(window);
            const QPoint off =
                frame.center() - QGuiApplication::primaryScreen()->geometry().center();
            return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
        },
        10000);
    return frame;
}

// The window's place once the manager and the toolkit have done with placing it: a manager may
// still move a window it has just framed, and the toolkit answers the frame's extents with a
// move of its own; on a loaded machine both may come after the window is viewable. The same
// place seen on both sides of a round trip through the manager, at most 10 s.
QRect settledClientRect(xcb_window_t window) {
    QRect last = clientRect(window);
    QTest::qWaitFor(
        [&] {
            syncWithManager(window);
            QCoreApplication::processEvents();
            const QRect now = clientRect(window);
            const bool same = now == last;
            last = now;
            return same;
        },
        10000);
    return last;
}

// The pointer through the X server's test extension, paced as a hand moves it. The event loop
// runs meanwhile: a manager that resizes waits for the window's answer to each step.
bool pointer(const QStringList& steps) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), steps);
    if (!xdotool.waitForStarted(10000))
        return false;
    return QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000) &&
           xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

QStringList moveTo(QPoint point) {
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
            QStringLiteral("sleep"), QStringLiteral("0.1")};
}

// Shown and framed by the manager.
bool managed(QWidget* window) {
    const auto id = xcb_window_t(window->winId());
    return QTest::qWaitFor(
        [&] {
            return wmState(id) == WmState::Normal && viewable(id) && frameExtents(id).size() == 4;
        },
        30000); // the first window of a session may wait for a manager still settling in
}

bool isOpenbox() {
    return session->manager() == QLatin1String("openbox");
}

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theBorderCannotBeDragged_data();
    void theBorderCannotBeDragged();
    void maximisingKeepsEveryControlInPlace();
    void thePromptIsAModalDialogOfTheWindowWithACloseBoxOnly();
    void theNoticeBoxIsCentredOnTheScreen();
};

void WindowManagerTest::initTestCase() {
    QVERIFY2(session->failure().isEmpty(), qPrintable(session->failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void WindowManagerTest::theBorderCannotBeDragged_data() {
    QTest::addColumn<QPoint>("outward"); // which edge or corner, and the way it is pulled
    QTest::newRow("right edge") << QPoint(1, 0);
    QTest::newRow("bottom edge") << QPoint(0, 1);
    QTest::newRow("bottom right corner") << QPoint(1, 1);
    QTest::newRow("left edge") << QPoint(-1, 0);
}

// Pressed on the frame's edge and pulled 60 pixels outward: the window keeps its size and its
// place while the button is held and after it is let go.
void WindowManagerTest::theBorderCannotBeDragged() {
    QFETCH(QPoint, outward);
    WindowDriver driver;
    QWidget* window = driver.window();
    window->show();
    QVERIFY(managed(window));
    const auto id = xcb_window_t(window->winId());
    const QRect before = settledClientRect(id);
    QCOMPARE(before.size(), QSize(586, 318));

    // A point on the frame's edge: its middle where the frame has a border there, else just
    // outside the window, where managers without a visible border take a drag.
    const std::vector<uint32_t> e = frameExtents(id);
    const auto into = [](uint32_t extent) { return extent > 0 ? int(extent) / 2 : 3; };
    QPoint press = before.center();
    if (outward.x() > 0)
        press.setX(before.right() + 1 + into(e[1]));
    if (outward.x() < 0)
        press.setX(before.left() - 1 - into(e[0]));
    if (outward.y() > 0)
        press.setY(before.bottom() + 1 + into(e[3]));
    const QPoint pulled = press + outward * 60;

    QStringList held = moveTo(press);
    held << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep")
         << QStringLiteral("0.1");
    held << moveTo(press + outward * 30) << moveTo(pulled);
    QVERIFY(pointer(held));
    QVERIFY(syncWithManager(id));
    const QRect whileHeld = clientRect(id);
    QVERIFY(pointer({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QVERIFY(syncWithManager(id));
    QCoreApplication::processEvents();
    QCOMPARE(whileHeld, before);
    QCOMPARE(clientRect(id), before);
    QCOMPARE(window->size(), QSize(586, 318));
}

// Maximise stays: the window grows to the screen, every control keeps its place and size, and
// the normal state brings the stored size back at the stored place, also after the maximised
// window was minimised and restored.
void WindowManagerTest::maximisingKeepsEveryControlInPlace() {
    WindowDriver driver;
    QWidget* window = driver.window();
    window->show();
    QVERIFY(managed(window));
    const auto id = xcb_window_t(window->winId());
    const QRect before = settledClientRect(id);
    const std::vector<uint32_t> allowed = windowProperty(id, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY(holds(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    QVERIFY(holds(allowed, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    QVERIFY(holds(allowed, "_NET_WM_ACTION_MINIMIZE"));
    QVERIFY(holds(allowed, "_NET_WM_ACTION_CLOSE"));
    const QRect button = driver.button(QStringLiteral("Button1"))->geometry();

    askManager(id, "_NET_WM_STATE",
               {Add, atom("_NET_WM_STATE_MAXIMIZED_HORZ"), atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                FromPager});
    QTRY_VERIFY_WITH_TIMEOUT(window->isMaximized() && clientRect(id).width() > 1000 &&
                                 clientRect(id).height() > 600,
                             10000);
    QCOMPARE(driver.button(QStringLiteral("Button1"))->geometry(), button);
    // Minimised and brought back while maximised (the window is shown again): the normal size
    // is still the stored one.
    constexpr uint32_t IconicState = 3;
    askManager(id, "WM_CHANGE_STATE", {IconicState});
    QTRY_VERIFY_WITH_TIMEOUT(wmState(id) == WmState::Iconic, 10000);
    askManager(id, "_NET_ACTIVE_WINDOW", {FromPager, XCB_CURRENT_TIME, 0});
    QTRY_VERIFY_WITH_TIMEOUT(wmState(id) == WmState::Normal && viewable(id), 10000);

    askManager(id, "_NET_WM_STATE",
               {Remove, atom("_NET_WM_STATE_MAXIMIZED_HORZ"), atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                FromPager});
    // The server's geometry first, then the toolkit's own once it has read the manager's news.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMaximized() && clientRect(id) == before, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(586, 318), 10000);
}

// The prompt "Open Port" shows: a modal dialog of the main window (the manager keeps it above
// it and with it) at the centre of the screen, which may be moved and closed, not resized or
// maximised, nor minimised away from the window it blocks; its close box closes it without a
// choice.
void WindowManagerTest::thePromptIsAModalDialogOfTheWindowWithACloseBoxOnly() {
    WindowDriver driver;
    QWidget* window = driver.window();
    window->show();
    QVERIFY(managed(window));
    const auto main = xcb_window_t(window->winId());

    struct Seen {
        bool managed = false;
        std::vector<uint32_t> transientFor, type, state, allowed;
        bool backOnScreen = false;
        QRect frame;
        QString error;
    } seen;
    whenModalShows<TPortSelectForm>([&](TPortSelectForm* prompt) {
        seen.managed = managed(prompt);
        const auto id = xcb_window_t(prompt->winId());
        seen.transientFor = windowProperty(id, "WM_TRANSIENT_FOR");
        seen.type = windowProperty(id, "_NET_WM_WINDOW_TYPE");
        seen.state = windowProperty(id, "_NET_WM_STATE");
        seen.allowed = windowProperty(id, "_NET_WM_ALLOWED_ACTIONS");
        seen.frame = frameOnceCentred(id);
        // Minimised by the manager's key or a task bar: it is back at once, and so is the
        // window, never the window alone with its input blocked.
        constexpr uint32_t IconicState = 3;
        askManager(id, "WM_CHANGE_STATE", {IconicState});
        syncWithManager(main);
        seen.backOnScreen = QTest::qWaitFor(
            [&] {
                return wmState(id) == WmState::Normal && viewable(id) &&
                       wmState(main) == WmState::Normal && viewable(main);
            },
            10000);
        // The close box: no choice, which the error box then tells.
        whenModalShows<QMessageBox>([&](QMessageBox* box) {
            seen.error = box->text();
            box->accept();
        });
        askManager(id, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, FromPager});
    });
    driver.press(QStringLiteral("Button1"));
    QTRY_VERIFY(!seen.error.isEmpty());

    QVERIFY(seen.managed);
    QCOMPARE(seen.transientFor, std::vector<uint32_t>{main});
    QVERIFY(!seen.type.empty());
    QCOMPARE(seen.type.front(), atom("_NET_WM_WINDOW_TYPE_DIALOG"));
    QVERIFY(holds(seen.state, "_NET_WM_STATE_MODAL"));
    QVERIFY(holds(seen.allowed, "_NET_WM_ACTION_CLOSE"));
    QVERIFY(holds(seen.allowed, "_NET_WM_ACTION_MOVE"));
    for (const char* action :
         {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        QVERIFY2(!holds(seen.allowed, action), action);
    // openbox offers minimise on every dialog, whatever its hints say; there the prompt comes
    // back by itself (above).
    if (!isOpenbox())
        QVERIFY(!holds(seen.allowed, "_NET_WM_ACTION_MINIMIZE"));
    QVERIFY(seen.backOnScreen);
    const QPoint off = seen.frame.center() - QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2(
        std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
        qPrintable(
            QStringLiteral("the prompt stands %1,%2 off the centre").arg(off.x()).arg(off.y())));
    QCOMPARE(seen.error,
             QStringLiteral("The ComNumber property of the TSerialPort has not been set."));
}

// The notice box stands at the centre of the screen, its frame included.
void WindowManagerTest::theNoticeBoxIsCentredOnTheScreen() {
    WindowDriver driver;
    QWidget* window = driver.window();
    window->show();
    QVERIFY(managed(window));
    QRect frame;
    bool framed = false;
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        framed = managed(box);
        const auto id = xcb_window_t(box->winId());
        // Where the manager put it, once it has placed it for good.
        frame = frameOnceCentred(id);
        box->button(QMessageBox::Ok)->click();
    });
    NoticeBox::show(QStringLiteral("Com port already open!"));
    QVERIFY(framed);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint off = frame.center() - screen.center();
    QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
             qPrintable(QStringLiteral("the box's frame %1,%2 %3x%4 stands %5,%6 off the centre")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(off.x())
                            .arg(off.y())));
}

int main(int argc, char** argv) {
    XSession x(qEnvironmentVariable("ZELTOR_WINDOW_MANAGER", QStringLiteral("openbox")));
    session = &x;
    if (!x.failure().isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen"); // initTestCase says why
    int status = 0;
    {
        QApplication application(argc, argv);
        WindowManagerTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_window_manager.moc"
