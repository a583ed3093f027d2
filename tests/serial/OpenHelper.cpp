// Opens port 1 mapped to the device named on the command line and says what happened, as
// "<exception class>\n<message>" or "open"; who holds a device in use goes to standard error, as
// the window writes it. Tests run it as another user, or where no lock folder can be written.
#include "MappedPortDirectory.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    TSerialPort port;
    port.setPortDirectory(std::make_shared<MappedPortDirectory>(
        std::map<quint16, QString>{{1, QString::fromLocal8Bit(argv[1])}}));
    port.setComNumber(1);
    port.setPromptForPort(false);
    try {
        port.setOpen(true);
        std::printf("open\n");
    } catch (const EAlreadyOpen& e) {
        std::fprintf(stderr, "%s\n", e.holder().c_str());
        std::printf("EAlreadyOpen\n%s\n", e.what());
    } catch (const EBadId& e) {
        std::printf("EBadId\n%s\n", e.what());
    } catch (const EInOutError& e) {
        std::printf("EInOutError\n%s\n", e.what());
    } catch (const Exception& e) {
        std::printf("Exception\n%s\n", e.what());
    }
    return 0;
}
