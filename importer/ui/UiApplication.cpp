/*
 * Builds the QApplication from the program name alone; the name and argument array are static
 * because Qt refers to them after this function has returned.
 */
#include "importer/ui/UiApplication.h"

#include <clocale>
#include <string>

std::unique_ptr<QApplication> UiCreateApplication(const char* programName)
{
    // QApplication keeps argc and argv for its lifetime.
    static std::string name;
    static char* argv[2] = {nullptr, nullptr};
    static int argc = 1;
    name = programName ? programName : "LMRDCFImporter";
    argv[0] = name.data();
    argc = 1;
    auto application = std::make_unique<QApplication>(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return application;
}
