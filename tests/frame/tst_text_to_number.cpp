/*
 * Runs TextToNumber and NumberToText against tables of texts and numbers. Qt Test calls each _data
 * slot first and then the slot of the same name once per row, so a new case is normally just a new
 * row. Accepted texts are read in narrow and in UTF-16 form, refused ones must give the caller's
 * fallback, and numbers are written out and read back.
 */
#include "NumberToText.h"
#include "TextToNumber.h"

#include <QTest>

#include <limits>

// The text-to-number rule as operators meet it in the fields, and its inverse.
class TextToNumberTest : public QObject {
    Q_OBJECT
private slots:
    void readsTexts_data();
    void readsTexts();
    void invalidTextsGiveTheFallback_data();
    void invalidTextsGiveTheFallback();
    void longTexts();
    void numberToText_data();
    void numberToText();
};

void TextToNumberTest::readsTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    // Hexadecimal digits fill a 32-bit pattern that is then taken as signed: $FFFFFFFF is -1, so
    // -$FFFFFFFF is 1, while -$80000000 has no positive counterpart and stays the least value.
    // Decimal texts must fit the signed range instead.
    const struct {
        const char* text;
        qint32 number;
    } rows[] = {
        {"0", 0},
        {"00", 0},
        {"-0", 0},
        {"+0", 0},
        {"007", 7},
        {"+5", 5},
        {"-5", -5},
        {"   -5", -5},
        {"$1F", 31},
        {"x1F", 31},
        {"X1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$aBcD", 0xABCD},
        {"-$1F", -31},
        {"-x1F", -31},
        {"-0x1F", -31},
        {"+$1F", 31},
        {"$0000000001", 1},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", std::numeric_limits<qint32>::min()},
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", std::numeric_limits<qint32>::min()},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<qint32>::min()},
        {"0000000000123", 123},
        {"-0000000002147483648", std::numeric_limits<qint32>::min()},
        {"$000000000FFFFFFFF", -1},
        {"0x0", 0},
    };
    for (const auto& row : rows)
        QTest::newRow(row.text) << QString::fromLatin1(row.text) << int(row.number);
}

void TextToNumberTest::readsTexts() {
    QFETCH(QString, text);
    QFETCH(int, number);
    // The views do not own their characters, so both strings are kept in locals. The fallback 99
    // is the number of no row, so a text refused by mistake cannot pass.
    const std::string narrow = text.toStdString();
    QCOMPARE(TextToNumber(std::string_view(narrow), 99), number);
    const std::u16string wide = text.toStdU16String();
    QCOMPARE(TextToNumber(std::u16string_view(wide), 99), number);
}

void TextToNumberTest::invalidTextsGiveTheFallback_data() {
    QTest::addColumn<QString>("text");
    // Spaces may only lead, the sign comes before the prefix, and 0x takes exactly one zero. The
    // limits are missed by one: $100000000 needs 33 bits, and 2147483648 is one above the largest
    // value.
    const char* const rows[] = {
        "",           " ",          "   ",         "-",           "+",    "$",     "x",    "0x",
        "-$",         "5 ",         "- 5",         "\t5",         "$-1F", "00x1F", "0$1F", "$1G",
        "$100000000", "2147483648", "-2147483649", "99999999999", "1.5",  "1,000", "1e3",  "12a",
        "abc",        "--5",        "+-5",         "$+1",         "0x-1", "5\n",
    };
    // The quotes keep empty and blank texts visible in the row names.
    for (const char* row : rows)
        QTest::newRow(qPrintable(QStringLiteral("\"%1\"").arg(QString::fromLatin1(row))))
            << QString::fromLatin1(row);
    // Only ASCII means anything: a full-width digit is not a digit.
    QTest::newRow("full-width digit") << QString(QChar(0xFF15));
}

void TextToNumberTest::invalidTextsGiveTheFallback() {
    QFETCH(QString, text);
    const std::u16string wide = text.toStdU16String();
    QCOMPARE(parseWholeNumber(std::u16string_view(wide)), std::nullopt);
    // Two fallbacks, because a text misread as 0 would pass the comparison with 0 alone.
    QCOMPARE(TextToNumber(std::u16string_view(wide), 9600), 9600);
    QCOMPARE(TextToNumber(std::u16string_view(wide), 0), 0);
}

void TextToNumberTest::longTexts() {
    // A megabyte pasted into a field is read in one pass and does not overflow anything.
    const std::string zeros(1 << 20, '0');
    // Leading zeros do not count towards the range, however many there are.
    QCOMPARE(TextToNumber(zeros + "42", -1), 42);
    QCOMPARE(TextToNumber("$" + zeros + "FF", -1), 255);
    // The wrong character stands last, so a long run of good digits before it must not be enough.
    QCOMPARE(TextToNumber(zeros + "x", -1), -1);
    QCOMPARE(TextToNumber(std::string(1 << 20, '9'), -1), -1);
}

void TextToNumberTest::numberToText_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("byte") << 255 << "255";
    QTest::newRow("negative") << -5 << "-5";
    QTest::newRow("largest") << 2147483647 << "2147483647";
    // A plain -2147483648 negates a literal too wide for int, so its type would not match the int
    // column.
    QTest::newRow("least") << int(std::numeric_limits<qint32>::min()) << "-2147483648";
}

// The fallback 12345 is in no row, so a refused text cannot look like a successful round trip.
void TextToNumberTest::numberToText() {
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(NumberToText(number)), text);
    // The two rules are inverse on every whole number.
    QCOMPARE(TextToNumber(NumberToText(number), 12345), number);
}

QTEST_APPLESS_MAIN(TextToNumberTest)
#include "tst_text_to_number.moc"
