// The launcher's parsing code as fuzz targets: each takes one input as bytes and feeds
// it to the units in process. A target may end the process through the launcher's
// fatal path (exit code 1); the driver takes that as a valid outcome of a bad input.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct FuzzTarget {
    const char* name;
    // Once per process, before the first input: files and variables the target uses.
    void (*prepare)(const std::wstring& workDirectory);
    void (*run)(const unsigned char* data, size_t size);
    // Texts the mutator likes to insert.
    std::vector<std::string> dictionary;
};

const std::vector<FuzzTarget>& fuzzTargets();
// The targets of what the service reads (servicetargets.cpp), part of fuzzTargets.
std::vector<FuzzTarget> serviceFuzzTargets();
// The pack tool's descriptor reader (packtargets.cpp), part of fuzzTargets.
std::vector<FuzzTarget> packFuzzTargets();
const FuzzTarget* findFuzzTarget(const std::string& name);
