// The type letter that starts each entry of the class path and of the JVM search
// sequence: the pack tool writes them, the launcher reads them.
#pragma once

enum ClassPathLetter : char {
    ClassPathFile = 'A',      // a file or folder
    ClassPathFileAlias = 'D', // read like ClassPathFile; the pack tool never writes it
    ClassPathVariable = 'E',  // an environment variable holding a path list
    ClassPathScan = 'S',      // every archive in a folder
};

enum SearchLetter : char {
    SearchLocation = 'A',
    SearchBundled = 'B',       // a location also tried when its version check fails
    SearchLocationAlias = 'R', // read like SearchLocation; the pack tool never writes it
    SearchVariable = 'E',      // an environment variable naming a Java home
    SearchSystemPath = 'S',    // the java executable on PATH
    SearchRegistry = 'Y',     // the JavaSoft keys
    SearchInstalled = 'I',    // the keys today's installers write
};
