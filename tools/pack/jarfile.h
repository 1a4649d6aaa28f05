// What init reads from an application's jar: entries of the zip, the manifest's main
// section and the class-file version of a class.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::pack {

// The entry's bytes, stored or deflated, at most `limit` of them. False with a reason for a
// missing entry (`found` false), an archive that is no zip, an encrypted or damaged entry.
bool readJarEntry(const std::vector<uint8_t>& jar, const std::string& name, size_t limit, std::vector<uint8_t>& out,
                  bool& found, std::string& error);

struct Manifest {
    std::string mainClass;               // Main-Class, "" when there is none
    std::vector<std::string> classPath;  // Class-Path's relative URLs, in order
};

// The main section of META-INF/MANIFEST.MF: lines of "Name: value", a line starting with
// one blank continuing the one before.
Manifest parseManifest(const std::string& text);

// The class file's major version (52 for Java 8, 61 for Java 17), or 0 for bytes that are
// no class file.
int classFileMajor(const std::vector<uint8_t>& bytes);

// The Java version a class file of that major version needs, as java.min-version writes it:
// "1.8" up to Java 8, whose runtimes report 1.8.0_nnn, the feature number after it.
std::string javaVersionOfMajor(int major);

}  // namespace tarvo::pack
