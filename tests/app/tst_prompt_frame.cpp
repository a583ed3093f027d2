// The port prompt's frame as the window manager is asked for it, on a real X server of the
// test's own (Xvfb): a dialog of fixed size 220 x 131 whose title bar has a close box only.
#include "TPortSelectForm.h"

#include <QApplication>
#include <QByteArray>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return found;
}

// A window property as 32-bit values.
std::vector<uint32_t> windowProperty(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t name) {
    const auto cookie =
        xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

} // namespace

class PromptFrameTest : public QObject {
    Q_OBJECT
private slots:
    void aFixedDialogWithACloseBoxOnly();
};

void PromptFrameTest::aFixedDialogWithACloseBoxOnly() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("no X server (Xvfb) could be started for the test");
    TPortSelectForm form;
    form.setPorts({PortEntry{3, QStringLiteral("/dev/ttyS2"), {}, {}}});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(220, 131));

    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const auto window = xcb_window_t(form.winId());
    // The Motif hints: move and close, a border, a title and its menu; no resize, no minimise
    // or maximise, neither as a function nor as a button.
    const std::vector<uint32_t> motif =
        windowProperty(connection, window, atom(connection, "_MOTIF_WM_HINTS"));
    QCOMPARE(motif.size(), std::size_t(5));
    enum : uint32_t { Functions = 1, Decorations = 2 };
    enum : uint32_t {
        FuncAll = 1,
        FuncResize = 2,
        FuncMove = 4,
        FuncMinimize = 8,
        FuncMaximize = 16,
        FuncClose = 32
    };
    enum : uint32_t {
        DecorAll = 1,
        DecorBorder = 2,
        DecorResize = 4,
        DecorTitle = 8,
        DecorMenu = 16,
        DecorMinimize = 32,
        DecorMaximize = 64
    };
    QCOMPARE(motif[0] & (Functions | Decorations), Functions | Decorations);
    QCOMPARE(motif[1], FuncMove | FuncClose);
    QVERIFY(motif[2] & DecorTitle);
    QVERIFY(!(motif[2] & (DecorAll | DecorResize | DecorMinimize | DecorMaximize)));
    // The size: fixed at the stored one.
    const std::vector<uint32_t> sizes =
        windowProperty(connection, window, XCB_ATOM_WM_NORMAL_HINTS);
    QVERIFY(sizes.size() >= 9);
    const uint32_t flags = sizes[0];
    constexpr uint32_t MinSize = 1u << 4; // the ICCCM's PMinSize and PMaxSize
    constexpr uint32_t MaxSize = 1u << 5;
    QVERIFY(flags & MinSize);
    QVERIFY(flags & MaxSize);
    QCOMPARE(QSize(int(sizes[5]), int(sizes[6])), QSize(220, 131)); // minimum
    QCOMPARE(QSize(int(sizes[7]), int(sizes[8])), QSize(220, 131)); // maximum
    // A dialog, which window managers give no minimise button.
    const std::vector<uint32_t> types =
        windowProperty(connection, window, atom(connection, "_NET_WM_WINDOW_TYPE"));
    QVERIFY(!types.empty());
    QCOMPARE(types.front(), atom(connection, "_NET_WM_WINDOW_TYPE_DIALOG"));
}

// A private X server for the run: its display number comes back on a pipe (-displayfd).
int main(int argc, char** argv) {
    int fds[2];
    pid_t server = -1;
    if (pipe(fds) == 0) {
        server = fork();
        if (server == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the number and its line end apart, and dies if the pipe is gone before the
        // second write: read up to the line end.
        char number[16] = {};
        std::size_t n = 0;
        while (server > 0 && n < sizeof number - 1 && std::memchr(number, '\n', n) == nullptr) {
            const ssize_t got = ::read(fds[0], number + n, sizeof number - 1 - n);
            if (got <= 0)
                break;
            n += std::size_t(got);
        }
        ::close(fds[0]);
        if (std::memchr(number, '\n', n) != nullptr) {
            const std::string display = ":" + std::to_string(std::atoi(number));
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        PromptFrameTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    return status;
}

#include "tst_prompt_frame.moc"
