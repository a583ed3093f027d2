// Entry sequence: start the toolkit, create the window (which selects the first instruction),
// show it with the focus on "Open Port", and run until it closes or the host asks the program
// to end.
#include "HostDisplay.h"
#include "TerminationSignals.h"
#include "zeltor_CTRL1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Log-out, Ctrl+C in the starting terminal or `kill`: end as the close button does, so the port
// is closed and every hold on it released. A box or the port prompt may be open: leaving every
// event loop ends them too, and any box a handler would show on its way out returns at once.
void endOnRequest(TForm1& form) {
    static bool ending = false;
    if (ending)
        return;
    ending = true;
    form.close();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char* argv[]) {
    if (!HostDisplay::available()) {
        std::fputs("zeltor_CTRL: no graphical display found (DISPLAY is not set); start it from a "
                   "desktop session.\n",
                   stderr);
        return 1;
    }
    // The icon lives in the app library, which the linker would otherwise leave out.
    Q_INIT_RESOURCE(resources);
    // The window reads no command line: the toolkit is given the name the program was started
    // by and nothing else, so none of its own options (-reverse, -qwindowgeometry, -style, ...)
    // acts on the window, and no argument is taken as one.
    char fallbackName[] = "zeltor_CTRL";
    char* toolkitArguments[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int toolkitCount = 1;
    QApplication application(toolkitCount, toolkitArguments);
    TForm1 form;
    const TerminationSignals requests;
    QObject::connect(&requests, &TerminationSignals::received, &form,
                     [&form](int) { endOnRequest(form); });
    form.show();
    application.exec();
    return 0;
}
