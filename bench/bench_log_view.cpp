// How fast the exchange log takes received lines, what it costs in memory, and how long the
// event loop is held at worst. Each case runs in a fresh process so memory figures start clean.

#include "BenchSupport.h"
#include "LogLine.h"
#include "LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>

#include <cstdio>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

class PaintCounter : public QObject {
public:
    using QObject::QObject;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// Milliseconds one processEvents() took, the longest so far kept in `worst`.
double pump(double& worst) {
    QElapsedTimer t;
    t.start();
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    worst = std::max(worst, ms);
    return ms;
}

void runCase(int values, int lines) {
    LogView view;
    view.resize(321, 153);
    view.show();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    double worst = 0;
    for (int i = 0; i < 5; ++i)
        pump(worst);
    worst = 0;

    std::mt19937 random{unsigned(values)};
    std::uniform_int_distribution<int> byte(0, 255);
    double appendMs = 0;
    double eventsMs = 0;
    const double rssBefore = bench::vmRSSMB();
    for (int i = 0; i < lines; ++i) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(values));
        for (auto& b : bytes)
            b = std::uint8_t(byte(random));
        QElapsedTimer t;
        t.start();
        LogView::ReceivedGroup group(view, bytes.size());
        std::copy(bytes.begin(), bytes.end(), group.bytes());
        group.commit();
        appendMs += double(t.nsecsElapsed()) / 1e6;
        eventsMs += pump(worst);
    }
    const double rssGrowth = bench::vmRSSMB() - rssBefore;
    const double receivedMB = double(values) * lines / 1e6;
    const double perAppend = (appendMs + eventsMs) / lines;

    // Drawing the rows alone, nothing changed.
    double repaintWorst = 0;
    double repaintTotal = 0;
    constexpr int Repaints = 200;
    for (int i = 0; i < Repaints; ++i) {
        view.viewport()->update();
        repaintTotal += pump(repaintWorst);
    }

    // Reading back through the log: page steps from the bottom, then a jump to the middle.
    double pageWorst = 0;
    double pageTotal = 0;
    QScrollBar* bar = view.verticalScrollBar();
    constexpr int Pages = 200;
    for (int i = 0; i < Pages; ++i) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        pageTotal += pump(pageWorst);
    }
    double jumpWorst = 0;
    bar->setValue(bar->maximum() / 2);
    pump(jumpWorst);

    std::printf("%6d values x %7d lines: %8.4f ms/append (%.4f append + %.4f events), "
                "%7.2f MB/s received, worst event pass %6.2f ms, RSS +%.2f MB per MB received, "
                "%d paints; repaint %.3f ms; page up %.3f ms avg %.2f ms worst, jump %.2f ms\n",
                values, lines, perAppend, appendMs / lines, eventsMs / lines,
                receivedMB / ((appendMs + eventsMs) / 1000), worst, rssGrowth / receivedMB,
                counter.paints, repaintTotal / Repaints, pageTotal / Pages, pageWorst, jumpWorst);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 3) {
        runCase(args[1].toInt(), args[2].toInt());
        return 0;
    }
    std::printf("log view benchmark, offscreen, 321x153 view, %u cores\n",
                std::thread::hardware_concurrency());
    std::fflush(stdout);
    const std::pair<int, int> cases[] = {{6, 200000}, {1024, 4000}, {4096, 1500}, {8192, 1000}};
    for (const auto& [values, lines] : cases)
        QProcess::execute(args[0], {QString::number(values), QString::number(lines)});
    return 0;
}
