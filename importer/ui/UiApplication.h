#pragma once
// The QApplication of the importer.  It is given the program name alone, so
// none of Qt's own options (-style, -platform, ...) can be taken from the
// importer's command line, which keeps its exact meaning.  Process-wide: the
// caller is `main`, before any thread of ours starts.

#include <QApplication>

#include <memory>

// Creates the application for `programName` and puts LC_NUMERIC back to "C",
// which Qt changes; numbers in files are written with ".".
std::unique_ptr<QApplication> UiCreateApplication(const char* programName);
