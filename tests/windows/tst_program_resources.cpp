// Both programs carry what Explorer shows of them: the icon (the desktop entry's, 32 x 32) and the
// version information under Properties, Details, with the project's one version; read back as
// Windows reads them (GetFileVersionInfo, ExtractIconEx).
#include <QtTest>

#include <windows.h>

namespace {

// A program of the build, by its path on this machine (wine sees the root as Z:).
std::wstring programPath(const char* path) {
    QString windowsPath = QString::fromUtf8(path);
    // An absolute Unix path gets the drive: /build/a.exe becomes Z:\build\a.exe. A path that
    // already has a drive letter is left as it is.
    if (windowsPath.startsWith(u'/'))
        windowsPath = QStringLiteral("Z:") + windowsPath;
    return QDir::toNativeSeparators(windowsPath).toStdWString();
}

QString versionText(const std::vector<char>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // The block's name is its language and code page in hex: 0409 is US English, 04B0 is 1200,
    // Unicode. Strings stored under another pair are not found.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // `value` is set to point into `info`, not to a copy, so it is valid only while that buffer
    // lives. A missing name gives an empty string, which then fails the comparison.
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return {};
    return QString::fromWCharArray(value).trimmed();
}

} // namespace

class ProgramResourcesTest : public QObject {
    Q_OBJECT
private slots:
    void iconAndVersion_data();
    void iconAndVersion();
};

void ProgramResourcesTest::iconAndVersion_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("description");
    QTest::newRow("zeltor_CTRL.exe")
        << QStringLiteral(ZELTOR_CTRL_EXE) << QStringLiteral("ZELTOR TAV Controller front panel");
    QTest::newRow("zeltorctl.exe") << QStringLiteral(ZELTORCTL_EXE)
                                   << QStringLiteral("ZELTOR TAV Controller frames from the "
                                                     "command line");
}

void ProgramResourcesTest::iconAndVersion() {
    QFETCH(QString, program);
    QFETCH(QString, description);
    const std::wstring path = programPath(program.toUtf8().constData());

    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &unused);
    QVERIFY2(size > 0, "no version information");
    std::vector<char> info(size);
    QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    QCOMPARE(versionText(info, L"ProductVersion"), QStringLiteral(ZELTOR_VERSION));
    QCOMPARE(versionText(info, L"FileVersion"), QStringLiteral(ZELTOR_VERSION));
    QCOMPARE(versionText(info, L"ProductName"), QStringLiteral("ZELTOR TAV Controller"));
    QCOMPARE(versionText(info, L"FileDescription"), description);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each 32-bit half holds two parts of the version: for 1.2.3 the upper half is 0x00010002 and
    // the lower one starts with 0x0003. The fourth part is not compared.
    const QString fixedVersion = QStringLiteral("%1.%2.%3")
                                     .arg(HIWORD(fixed->dwProductVersionMS))
                                     .arg(LOWORD(fixed->dwProductVersionMS))
                                     .arg(HIWORD(fixed->dwProductVersionLS));
    QCOMPARE(fixedVersion, QStringLiteral(ZELTOR_VERSION));

    // Index -1 with no arrays extracts nothing and returns the number of icons in the file.
    QCOMPARE(int(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0)), 1);
    HICON large = nullptr;
    QCOMPARE(int(ExtractIconExW(path.c_str(), 0, &large, nullptr, 1)), 1);
    ICONINFO icon{};
    // GetIconInfo makes new bitmaps for colour and mask that belong to the caller, so both are
    // deleted below in addition to the icon.
    QVERIFY(GetIconInfo(large, &icon));
    BITMAP bitmap{};
    QVERIFY(GetObjectW(icon.hbmColor, sizeof bitmap, &bitmap));
    QCOMPARE(int(bitmap.bmWidth), 32);
    QCOMPARE(int(bitmap.bmHeight), 32);
    DeleteObject(icon.hbmColor);
    DeleteObject(icon.hbmMask);
    DestroyIcon(large);
}

QTEST_GUILESS_MAIN(ProgramResourcesTest)
#include "tst_program_resources.moc"
