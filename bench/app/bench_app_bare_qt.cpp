// The baseline of the start-up benchmark: a Qt 6 Widgets program that does
// nothing but show one window of the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare Qt window");
    window.resize(920, 600);
    window.show();
    return QApplication::exec();
}
