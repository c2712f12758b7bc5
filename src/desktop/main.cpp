// zorbits-desktop: the tray application.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zorbits!");
    return 0;
}
