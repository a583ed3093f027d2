#include "Script.h"

#include "Arguments.h"
#include "ByteList.h"
#include "Failure.h"

#include <QRegularExpression>

namespace {

int milliseconds(const QString& text, bool* ok) {
    const int ms = text.toInt(ok);
    *ok = *ok && ms >= 0;
    return ms;
}

ScriptStep sendStep(const QStringList& words) {
    FrameOptions options;
    for (int at = 1; at < words.size(); ++at)
        if (!options.take(words, at))
            throw Failure::usage(QStringLiteral("send: unknown frame option %1").arg(words[at]));
    ScriptStep step;
    step.kind = ScriptStep::Kind::Send;
    step.frame = options.compose();
    return step;
}

ScriptStep expectStep(QStringList words) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Expect;
    step.milliseconds = DefaultExpectMs;
    words.removeFirst();
    if (words.size() >= 2 && words[words.size() - 2] == "within") {
        bool ok = false;
        step.milliseconds = milliseconds(words.last(), &ok);
        if (!ok)
            throw Failure::usage(QStringLiteral("within takes milliseconds (0 or more), not '%1'")
                                     .arg(words.last()));
        words.resize(words.size() - 2);
    }
    if (words.isEmpty())
        throw Failure::usage("expect needs at least one byte");
    QString bad;
    const auto bytes = ByteList::bytes(words, &bad);
    if (!bytes)
        throw Failure::usage(
            QStringLiteral("expect: '%1' is no byte (0-255, decimal, $hex or 0xhex)").arg(bad));
    step.bytes = *bytes;
    return step;
}

ScriptStep sleepStep(const QStringList& words) {
    bool ok = false;
    ScriptStep step;
    step.kind = ScriptStep::Kind::Sleep;
    if (words.size() == 2)
        step.milliseconds = milliseconds(words[1], &ok);
    if (!ok)
        throw Failure::usage("sleep takes one number of milliseconds");
    return step;
}

} // namespace

std::vector<ScriptStep> readScript(const QString& name, const QByteArray& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::vector<ScriptStep> steps;
    const QList<QByteArray> lines = text.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        const QString line = QString::fromUtf8(lines[index]).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList words = line.split(blanks);
        try {
            ScriptStep step;
            if (words[0] == "send")
                step = sendStep(words);
            else if (words[0] == "expect")
                step = expectStep(words);
            else if (words[0] == "sleep")
                step = sleepStep(words);
            else
                throw Failure::usage(
                    QStringLiteral("unknown command '%1' (send, expect or sleep)").arg(words[0]));
            step.line = index + 1;
            steps.push_back(std::move(step));
        } catch (const Failure& failure) {
            throw Failure::usage(
                QStringLiteral("%1:%2: %3").arg(name).arg(index + 1).arg(failure.message()));
        }
    }
    return steps;
}
