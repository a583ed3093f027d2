/*
 * Opens the device once, at construction, and keeps either its descriptor or the errno.
 */
#include "DeviceProbe.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

DeviceProbe::DeviceProbe(const QString& devicePath) {
    m_fd = ::open(QFile::encodeName(devicePath).constData(),
                  O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    m_error = m_fd < 0 ? errno : 0;
}

DeviceProbe::~DeviceProbe() {
    close();
}

void DeviceProbe::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // With -1 stored, the destructor after an explicit close() does not close the descriptor
    // again.
    m_fd = -1;
}
