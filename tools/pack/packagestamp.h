// What wixl fills in from the clock and from chance, made reproducible in a finished
// Windows Installer package: the summary information's creation and last-save times,
// the date and time of every file in its embedded cabinets (taken from the files'
// modification times), and the package code (a random GUID). The package is an OLE
// compound file; every field keeps its size, so the values are rewritten in place.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::pack {

// Sets both summary times and every cabinet file's time to `epochSeconds` (UTC), then
// the package code to what `packageCodeFor` returns for the package as it stands with
// an all-zero package code. False with a reason when the package is not as expected.
bool stampPackage(std::vector<uint8_t>& package, int64_t epochSeconds,
                  const std::function<std::string(const std::vector<uint8_t>&)>& packageCodeFor, std::string& error);

// The package code of a package, as stored ("" when it has none).
std::string packageCodeOf(const std::vector<uint8_t>& package);

}  // namespace tarvo::pack
