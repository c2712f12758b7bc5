// Where the desktop tests write their pictures: <build>/screenshots, made on first use.
#pragma once

#include <QDir>
#include <QString>

namespace zorbits::test {

inline QString screenshotDir() {
    const QString dir = QString::fromUtf8(ZORBITS_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

}  // namespace zorbits::test
