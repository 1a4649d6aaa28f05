// The descriptor `tarvo-pack init` writes for an application's jar: every setting it
// writes with a one-line comment, and the settings a user reaches for next commented out.
#pragma once
#include <string>
#include <vector>

namespace tarvo::pack {

struct InitFacts {
    std::string jarName;                 // the jar's file name, for the comments: "myapp.jar"
    std::string jarPath;                 // relative to the executable's folder, Windows separators
    std::string serviceName, displayName;
    std::string mainClass;
    bool mainClassFromManifest = true;   // false: named by --main-class
    std::vector<std::string> classPath;  // the manifest's Class-Path entries, as jarPath
    std::string minVersion;              // "" when the main class is not in the jar
    bool nameArgument = false;           // write service.name-argument = false
};

// "myapp" for "myapp.jar": the name the service gets without --name.
std::string serviceNameOfJar(const std::string& jarFileName);

// The service name's words (split at "-", "_" and blanks) with capital initials: "My App".
std::string displayNameOf(const std::string& serviceName);

std::string initDescriptor(const InitFacts&);

}  // namespace tarvo::pack
