// tarvo-pack: copies the generic launcher and appends a configuration block, built from
// a descriptor (build), or from numbered keys on the command line (kept low level and
// stable so that scripts and tests can drive it). inspect prints a packed launcher's
// block as a descriptor. This unit reads the command word and hands over to its
// command; every failure comes back here, is printed and becomes the exit code.
#include <cstdio>
#include <string_view>

#include "commands.h"
#include "keywriter.h"
#include "packerror.h"
#include "tarvoversion.h"

namespace {

using namespace tarvo::pack;

const char usage[] =
    "Usage: tarvo-pack init JAR [--name NAME] [--main-class CLASS] [-o DESCRIPTOR.toml]\n"
    "       tarvo-pack build DESCRIPTOR.toml [-o OUTPUT.exe] [--launcher LAUNCHER.exe] [--drop-signature]\n"
    "       tarvo-pack inspect PACKED.exe [-o DESCRIPTOR.toml] [--extract DIR]\n"
#ifndef _WIN32
    "       tarvo-pack msi DESCRIPTOR.toml [-o OUTPUT.msi] [--version X.Y.Z] [--wxs OUTPUT.wxs] [--launcher LAUNCHER.exe]\n"
#endif
    "       tarvo-pack [options] LAUNCHER.exe OUTPUT.exe\n"
    "       tarvo-pack --version\n"
    "\n"
    "init      writes a commented descriptor for JAR's service: its Main-Class (or --main-class)\n"
    "          and Class-Path, the Java version its main class needs; the service name is the\n"
    "          jar's name or NAME. DESCRIPTOR.toml defaults to NAME.toml beside JAR; an existing\n"
    "          file is never overwritten.\n"
    "build     packs the launcher the descriptor describes. OUTPUT.exe defaults to the\n"
    "          descriptor's name with .exe, LAUNCHER.exe to tarvo-launcher.exe beside this tool.\n"
    "inspect   prints the block of a packed launcher as a descriptor, below a comment with the\n"
    "          launcher's version; --extract writes its included files below DIR, where the\n"
    "          descriptor's sources point.\n"
    "--drop-signature  packs a signed launcher after removing its signature (sign again after).\n"
#ifndef _WIN32
    "msi       builds a Windows Installer package of the descriptor's [package] root with the\n"
    "          launcher packed into it, its service registered; --wxs also writes the WiX source.\n"
    "          Uses wixl. SOURCE_DATE_EPOCH sets the package's time stamps (default 1980-01-01).\n"
#endif
    "\n"
    "The third form copies LAUNCHER.exe to OUTPUT.exe and appends a block of numbered keys.\n"
    "\n"
    "Options (repeatable; records are written in the order given):\n"
    "  --string KEY=VALUE         string record; the bytes of VALUE are stored as given\n"
    "  --message KEY=TEXT         message record, stored as UTF-16LE\n"
    "  --message LANG:KEY=TEXT    message record in the language section LANG (\"de\", \"de_CH\");\n"
    "                             sections are written in the order their LANG first appears\n"
    "  --include NAME=PATH        stores the file PATH behind the block, extracted as NAME\n"
    "                             (for example lib\\app.jar); sets keys 2002 and 2003 unless\n"
    "                             they are given with --string\n"
    "  --drop-signature           removes a signature from LAUNCHER.exe before packing\n"
    "  --help                     shows this text\n"
    "  --                         ends the options\n"
    "\n"
    "KEY is a decimal 32-bit integer. TEXT is UTF-8 (on Windows: the ANSI code page).\n"
    "Exit code: 0 done, 1 packing or reading failed, 2 bad command line or descriptor.\n";

// The command the command line names; false for help.
bool run(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "init") {
        runInit(parseCommand(argc, argv, command));
    } else if (command == "build") {
        runBuild(parseCommand(argc, argv, command), argv[0]);
    } else if (command == "inspect") {
        runInspect(parseCommand(argc, argv, command));
#ifndef _WIN32
    } else if (command == "msi") {
        runMsi(parseCommand(argc, argv, command), argv[0]);
#endif
    } else {
        KeyOptions options = parseKeyOptions(argc, argv);
        if (options.help) return false;
        runKeyWriter(options);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("tarvo-pack %s\n", TARVO_VERSION_TEXT);
        return 0;
    }
    try {
        if (!run(argc, argv)) std::fputs(usage, stdout);
        return 0;
    } catch (const PackError& e) {
        std::fputs(e.text.c_str(), stderr);
        return e.exitCode;
    }
}
