// The program's entry: the window, or with options the command line.
#include "cli.h"
#include "window.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The window's module: beside the program in the build tree, else where it is installed
// (QINGLAN_WINDOW_MODULE, relative to the program's folder).
int openWindow(int argc, char **argv)
{
    std::string folder(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &folder[0], folder.size() - 1);
    folder.resize(n > 0 ? size_t(n) : 0);
    folder.erase(folder.find_last_of('/') + 1);
    const std::string places[] = {folder + "qinglan-window.so", folder + QINGLAN_WINDOW_MODULE};
    std::string errors;
    for (const std::string &place : places) {
        if (void *module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = int (*)(int, char **);
            if (const auto entry = reinterpret_cast<Entry>(::dlsym(module, "qinglanWindowMain")))
                return entry(argc, argv);
        }
        const char *why = ::dlerror();
        errors += std::string("\n  ") + (why ? why : place.c_str());
    }
    std::fprintf(stderr, "无法加载窗口模块，窗口无法打开：%s\n", errors.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The command line needs no display, so it must not create a QApplication.
    if (CommandLine::wanted(argc, argv))
        return CommandLine::run(argc, argv);
    const int refused = CommandLine::refuseWindowWithoutDisplay(argc, argv);
    if (refused >= 0)
        return refused;
    return openWindow(argc, argv);
}
