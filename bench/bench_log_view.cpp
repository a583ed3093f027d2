// How fast the exchange log takes received lines, what it costs in memory, and how long the
// event loop is held at worst; then a large log copied, saved, jumped through and read by a
// screen reader. Each case runs in a fresh process so memory figures start clean.
//   bench_log_view                      every case (offscreen unless QT_QPA_PLATFORM is set)
//   bench_log_view --big MB [GROUP]     a log of MB received in GROUP-byte groups (8192)

#include "BenchSupport.h"
#include "LogView.h"
#include "LogViewProbe.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// A log of `mb` MB received in groups of `group` bytes (with a sent frame now and then): the
// memory it takes, then what the operator and a screen reader do with all of it.
void runBig(double mb, int group) {
    LogView view;
    view.resize(321, 153);
    view.show();
    double worst = 0;
    for (int i = 0; i < 5; ++i)
        pump(worst);
    const double rssBefore = bench::vmRSSMB();
    std::mt19937 random{20261222};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(group));
    const auto total = std::uint64_t(mb * 1e6);
    QElapsedTimer fill;
    fill.start();
    std::uint64_t received = 0;
    for (std::uint64_t n = 0; received < total; ++n) {
        for (auto& b : bytes)
            b = std::uint8_t(random());
        LogView::ReceivedGroup line(view, bytes.size());
        std::copy(bytes.begin(), bytes.end(), line.bytes());
        line.commit();
        received += bytes.size();
        if (n % 1000 == 999)
            view.appendSent({"128", "0", "0", "0", "0", "128"});
        if (n % 4096 == 0)
            QApplication::processEvents();
    }
    const double fillMs = double(fill.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    const double rssGrowth = bench::vmRSSMB() - rssBefore;
    QElapsedTimer t;
    t.start();
    const qsizetype length = LogViewProbe(view).textLength();
    const double lengthMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("big log: %.1f MB received in %d-byte groups, %d lines, text %.1f M characters "
                "(summed in %.0f ms); filled in %.0f ms; RSS +%.1f MB = %.2f MB per MB received; "
                "the store holds %.3f MB per MB\n",
                double(received) / 1e6, group, view.lineCount(), double(length) / 1e6, lengthMs,
                fillMs, rssGrowth, rssGrowth / (double(received) / 1e6),
                double(view.heldBytes()) / double(received));
    std::fflush(stdout);

    // Save As in each of its formats, the dialog aside: three rounds, the formats taking turns
    // (the first writes of a run pay for the host's file cache), the fastest of each kept.
    const QString path =
        QDir::temp().filePath(QStringLiteral("bench_log_view_%1.log").arg(getpid()));
    const std::pair<LogFormat::Format, const char*> formats[] = {
        {LogFormat::Format::Shown, "as shown"},
        {LogFormat::Format::Timed, "with times"},
        {LogFormat::Format::Json, "JSON lines"}};
    double best[3] = {0, 0, 0};
    qint64 fileSize[3] = {0, 0, 0};
    QString reason;
    bool saved = true;
    for (int round = 0; round < 3; ++round) {
        for (int f = 0; f < 3; ++f) {
            QElapsedTimer s;
            s.start();
            saved = saved && LogViewProbe(view).saveTo(path, &reason, formats[f].first);
            const double ms = double(s.nsecsElapsed()) / 1e6;
            best[f] = round == 0 ? ms : std::min(best[f], ms);
            fileSize[f] = QFileInfo(path).size();
            QFile::remove(path);
        }
    }
    for (int f = 0; f < 3; ++f)
        std::printf("big log: save %s %.0f ms (%s, %.1f MB file, %.0f MB/s; %+.0f %% against as "
                    "shown)\n",
                    formats[f].second, best[f], saved ? "written" : qPrintable(reason),
                    double(fileSize[f]) / 1e6, double(fileSize[f]) / 1e3 / best[f],
                    100 * (best[f] / best[0] - 1));
    std::fflush(stdout);
    if (group < 1024)
        return;

    // Copy of all of it, as Ctrl+A, Ctrl+C.
    t.restart();
    LogViewProbe(view).selectAll();
    LogViewProbe(view).copy();
    const double copyMs = double(t.nsecsElapsed()) / 1e6;
    const qsizetype copied = QApplication::clipboard()->text().size();
    QApplication::clipboard()->clear();
    LogViewProbe(view).setSelection(LogViewProbe(view).textLength(),
                                    LogViewProbe(view).textLength());

    std::printf("big log: copy of all %.0f ms (%lld characters on the clipboard)\n", copyMs,
                (long long)copied);

    // Jumps to any line: the scroll bar dragged there, and the rows drawn.
    QScrollBar* bar = view.verticalScrollBar();
    double jumpWorst = 0;
    double jumpTotal = 0;
    constexpr int Jumps = 100;
    std::uniform_int_distribution<int> anyLine(0, bar->maximum());
    for (int i = 0; i < Jumps; ++i) {
        QElapsedTimer j;
        j.start();
        bar->setValue(anyLine(random));
        view.viewport()->repaint();
        QApplication::processEvents();
        const double ms = double(j.nsecsElapsed()) / 1e6;
        jumpWorst = std::max(jumpWorst, ms);
        jumpTotal += ms;
    }

    // A screen reader reading the line at an offset anywhere in the text.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&view);
    QAccessibleTextInterface* text = a11y ? a11y->textInterface() : nullptr;
    double readWorst = 0;
    double readTotal = 0;
    constexpr int Reads = 1000;
    const int count = text ? text->characterCount() : 0;
    std::uniform_int_distribution<int> anyOffset(0, std::max(0, count - 1));
    for (int i = 0; text && i < Reads; ++i) {
        int start = 0;
        int end = 0;
        QElapsedTimer r;
        r.start();
        const QString line =
            text->textAtOffset(anyOffset(random), QAccessible::LineBoundary, &start, &end);
        const double ms = double(r.nsecsElapsed()) / 1e6;
        readWorst = std::max(readWorst, ms);
        readTotal += ms;
        if (line.size() != end - start)
            std::printf("screen reader: line of %lld characters for %d..%d\n",
                        (long long)line.size(), start, end);
    }
    std::printf("big log: jump to any line %.2f ms average, %.2f ms worst (%d jumps, rows drawn); "
                "screen reader, line at any offset %.3f ms average, %.3f ms worst (%d reads)\n",
                jumpTotal / Jumps, jumpWorst, Jumps, readTotal / Reads, readWorst, Reads);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--big")) {
        runBig(args[2].toDouble(), args.size() > 3 ? args[3].toInt() : 8192);
        return 0;
    }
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
    // Memory in small and large groups, then a 64 MB log read back whole and in pieces.
    QProcess::execute(args[0],
                      {QStringLiteral("--big"), QStringLiteral("32"), QStringLiteral("16")});
    QProcess::execute(args[0],
                      {QStringLiteral("--big"), QStringLiteral("64"), QStringLiteral("8192")});
    return 0;
}
