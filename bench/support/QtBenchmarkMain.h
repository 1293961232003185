// The main of a benchmark of Qt widgets. The application lives on main's
// stack, so that it goes before Qt's own globals: one held in a static would
// be destroyed after them and crash the run at exit, after its figures.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

namespace benchsupport {

enum class QtDisplay {
    offscreen,       // always drawn offscreen
    xWhenAvailable,  // on the X display in $DISPLAY, offscreen without one
};

inline int runQtBenchmarks(int argc, char** argv, QtDisplay display = QtDisplay::offscreen) {
    if (display == QtDisplay::offscreen || qgetenv("DISPLAY").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
