// vantor-screenshot: a picture of one of the program's real screens.
//
//   vantor-screenshot --program build/release/src/vantor --svg docs/images/main-screen.svg
//                     [--text main-screen.txt] [--timeout SECONDS] tools/screenshot/scripts/main-screen.keys
//
// Runs the program in a pseudo-terminal of 80x25, plays the key script (see
// key_script.h) and writes the screen it captured as an SVG picture and, when
// asked, as plain text. An output file is replaced only once it is complete.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "capture.h"
#include "key_script.h"
#include "picture.h"

namespace fs = std::filesystem;
using namespace vantor::screenshot;

namespace {

int usage() {
    std::cerr << "usage: vantor-screenshot --program PATH --svg OUT.svg [--text OUT.txt] [--timeout SECONDS] "
                 "SCRIPT.keys\n";
    return 2;
}

void writeWhole(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
    std::string program, svgPath, textPath, scriptPath;
    CaptureOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg);
            return argv[++i];
        };
        try {
            if (arg == "--program") {
                program = value();
            } else if (arg == "--svg") {
                svgPath = value();
            } else if (arg == "--text") {
                textPath = value();
            } else if (arg == "--timeout") {
                options.waitTimeout = std::chrono::milliseconds(std::stoi(value()) * 1000);
            } else if (!arg.empty() && arg[0] == '-') {
                return usage();
            } else if (scriptPath.empty()) {
                scriptPath = arg;
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (program.empty() || svgPath.empty() || scriptPath.empty()) return usage();

    try {
        std::ifstream in(scriptPath, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + scriptPath);
        std::ostringstream text;
        text << in.rdbuf();
        const KeyScript script = parseScript(text.str());

        options.program = fs::absolute(program).string();
        const Snapshot shot = capture(script, options);
        writeWhole(svgPath, svgPicture(shot, fs::path(scriptPath).stem().string()));
        if (!textPath.empty()) writeWhole(textPath, plainText(shot));
    } catch (const std::exception& e) {
        std::cerr << "vantor-screenshot: " << scriptPath << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
