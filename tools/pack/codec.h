// One codec per setting type: how a descriptor value becomes records, with its checks,
// and how the records become the value again. The settings table picks the codec by
// the row's type; what the codecs share is declared here.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace tarvo::pack {

struct Codec {
    void (*encode)(const Setting&, const toml::node&, Records&, Problems&);
    // nullptr when none of the setting's keys is present or the records are not in the
    // form encode writes.
    std::unique_ptr<toml::node> (*decode)(const Setting&, const Records&);
    // Whether a string key is one the setting writes; nullptr: its own key only.
    bool (*ownsKey)(const Setting&, int32_t key, const Records&) = nullptr;
};

extern const Codec textCodec, flagCodec, integerCodec, countCodec, positiveCodec, percentCodec, versionCodec, choiceCodec,
    accountCodec, healthCheckCodec, sizeCodec, messageCodec;
extern const Codec listCodec, foldersCodec, wordsCodec, entriesCodec, recoveryCodec, versionOptionsCodec,
    redirectCodec, splashEnabledCodec, environmentCodec, exitCodesCodec;

// The service counts seconds in 32-bit milliseconds, and so does Windows for the delay
// of a failure action.
constexpr int64_t longestSeconds = std::numeric_limits<uint32_t>::max() / 1000;

void problem(Problems&, const toml::node&, std::string reason);
bool expectType(const toml::node&, toml::node_type, const std::string& what, const char* expected, Problems&);
// Adds a problem and clears `ok` when `length` passes the launcher's `limit` (0: none).
void checkLength(const toml::node&, const std::string& what, size_t length, size_t limit, Problems&, bool& ok);
// One text of a separated list: not empty and free of the separator.
bool encodeListItem(const toml::node&, const std::string& what, char separator, size_t limit, std::string& out,
                    Problems&);
std::vector<std::string> splitList(std::string_view text, char separator);
// Only the form the tool writes: no leading zeros, no "+", no "-0".
bool parseInt32(std::string_view text, int32_t& value);
const std::string* findString(const Records&, int32_t key);
std::unique_ptr<toml::node> stringNode(std::string_view latin1);

}  // namespace tarvo::pack
