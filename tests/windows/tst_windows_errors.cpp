// The host's error numbers on Windows, as an open that fails with them reports them: not found,
// in use, out of memory, the run-time's own texts, the system's description up to 162, and the
// plain "Serial port exception" beyond.
#include "HostErrors.h"
#include "OpenFailure.h"
#include "SerialExceptions.h"

#include <QtTest>

#include <windows.h>

namespace {

// Travels through the test table as a plain int, so the column and the fetch need no metatype
// registered for this enum.
enum class Kind { BadId, AlreadyOpen, OutOfMemory, InOut, Serial };

// What an open failing with `number` throws.
std::pair<Kind, QString> raised(unsigned long number) {
    // Handlers are tried from top to bottom, so a class derived from another one caught here has
    // to stand above its base. An exception of any other type leaves this function uncaught.
    try {
        OpenFailure::raise(hostError(number), QStringLiteral("\\\\.\\COM7"));
    } catch (const EBadId& e) {
        return {Kind::BadId, QString::fromStdString(e.message())};
    } catch (const EAlreadyOpen& e) {
        return {Kind::AlreadyOpen, QString::fromStdString(e.message())};
    } catch (const EOutOfMemory& e) {
        return {Kind::OutOfMemory, QString::fromStdString(e.message())};
    } catch (const EInOutError& e) {
        return {Kind::InOut, QString::fromStdString(e.message())};
    } catch (const ESerialException& e) {
        return {Kind::Serial, QString::fromStdString(e.message())};
    }
    // Reached only if raise() returns. Kind::Serial alone would satisfy the rows that expect it,
    // but this text equals no row's text, so the message comparison still fails.
    return {Kind::Serial, QStringLiteral("nothing thrown")};
}

// The system's own words for `number`, asked independently of the code under test.
QString systemText(unsigned long number) {
    // Trimmed because system messages can end in a line break, which would spoil an exact
    // comparison.
    return qt_error_string(int(number)).trimmed();
}

} // namespace

class WindowsErrorsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with openFailures() by the _data suffix and runs that slot once per row;
    // renaming one means renaming both.
    void openFailures_data();
    void openFailures();
};

void WindowsErrorsTest::openFailures_data() {
    QTest::addColumn<uint>("number");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // empty: the system's description
    // Values are streamed in the order the columns were added: number, kind, text.
    const auto row = [](const char* name, uint number, Kind kind, const char* text) {
        QTest::newRow(name) << number << int(kind) << QString::fromLatin1(text);
    };
    row("2 file not found: no such port", ERROR_FILE_NOT_FOUND, Kind::BadId,
        "ie_BadId - Specified comport doesn't exist");
    row("3 path not found: no such port", ERROR_PATH_NOT_FOUND, Kind::BadId,
        "ie_BadId - Specified comport doesn't exist");
    row("5 access denied: another program has it", ERROR_ACCESS_DENIED, Kind::AlreadyOpen,
        "ie_Open - device already open");
    row("8 not enough memory", ERROR_NOT_ENOUGH_MEMORY, Kind::OutOfMemory, "Out of memory");
    row("14 out of memory", ERROR_OUTOFMEMORY, Kind::OutOfMemory, "Out of memory");
    row("4 too many open files", ERROR_TOO_MANY_OPEN_FILES, Kind::InOut, "Too many open files");
    row("6 invalid handle", ERROR_INVALID_HANDLE, Kind::InOut, "Invalid file handle");
    row("12 invalid access", ERROR_INVALID_ACCESS, Kind::InOut, "Invalid file access code");
    row("15 invalid drive", ERROR_INVALID_DRIVE, Kind::InOut, "Invalid drive number");
    row("31 device not working: the system's words", ERROR_GEN_FAILURE, Kind::InOut, "");
    row("87 invalid parameter: the system's words", ERROR_INVALID_PARAMETER, Kind::InOut, "");
    // This row and the next pin the upper edge: 162 still gives an InOut error, 163 already the
    // plain serial one.
    row("162, the last described", 162, Kind::InOut, "");
    row("163, beyond", 163, Kind::Serial, "Serial port exception");
    row("995 aborted, beyond", ERROR_OPERATION_ABORTED, Kind::Serial, "Serial port exception");
    row("0, no error at all", 0, Kind::Serial, "Serial port exception");
    row("1 invalid function, below the range", ERROR_INVALID_FUNCTION, Kind::Serial,
        "Serial port exception");
}

void WindowsErrorsTest::openFailures() {
    QFETCH(uint, number);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const auto [thrown, message] = raised(number);
    // A failed QCOMPARE returns from the slot, so the message is checked only once the kind is
    // right.
    QCOMPARE(int(thrown), kind);
    if (text.isEmpty()) {
        QVERIFY(!message.isEmpty());
        const QString system = systemText(number);
        // With no usable system text for the number, the row asks only for a non-empty message.
        if (!system.isEmpty() && !system.startsWith(QLatin1String("Unknown error")))
            QCOMPARE(message, system);
    } else {
        QCOMPARE(message, text);
    }
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included below for the
// program to link.
QTEST_MAIN(WindowsErrorsTest)
#include "tst_windows_errors.moc"
