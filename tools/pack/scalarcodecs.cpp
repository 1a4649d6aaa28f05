// The codecs of settings that hold one value.
#include <cctype>
#include <charconv>

#include "blockwriter.h"
#include "codec.h"
#include "healthtarget.h"
#include "serviceaccount.h"
#include "textcodec.h"

namespace tarvo::pack {
namespace {

void encodeTextSetting(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string out;
    if (encodeText(node, where(s), s.limit, out, problems)) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeText(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    return value ? stringNode(*value) : nullptr;
}

void encodeFlag(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    if (expectType(node, toml::node_type::boolean, where(s), "true or false", problems))
        r.strings[s.key] = **node.as_boolean() ? "1" : "0";
}

std::unique_ptr<toml::node> decodeFlag(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    if (!value || (*value != "0" && *value != "1")) return nullptr;
    return std::make_unique<toml::value<bool>>(*value == "1");
}

// An integer from `lowest` to `highest`; `unit` names what it counts in the messages.
void encodeBounded(const Setting& s, const toml::node& node, int64_t lowest, int64_t highest, const char* expected,
                   const char* unit, Records& r, Problems& problems) {
    std::string what = where(s);
    if (!expectType(node, toml::node_type::integer, what, expected, problems)) return;
    int64_t value = **node.as_integer();
    if (value < lowest || value > highest) {
        problem(problems, node,
                what + " must lie between " + std::to_string(lowest) + " and " + std::to_string(highest) + unit);
        return;
    }
    r.strings[s.key] = std::to_string(value);
}

std::unique_ptr<toml::node> decodeBounded(const Setting& s, const Records& r, int64_t lowest, int64_t highest) {
    const std::string* value = findString(r, s.key);
    int32_t n;
    if (!value || !parseInt32(*value, n) || n < lowest || n > highest) return nullptr;
    return std::make_unique<toml::value<int64_t>>(n);
}

constexpr int64_t smallestInt32 = std::numeric_limits<int32_t>::min(), largestInt32 = std::numeric_limits<int32_t>::max();

void encodeInteger(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    encodeBounded(s, node, smallestInt32, largestInt32, "an integer", "", r, problems);
}

std::unique_ptr<toml::node> decodeInteger(const Setting& s, const Records& r) {
    return decodeBounded(s, r, smallestInt32, largestInt32);
}

void encodeCount(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    encodeBounded(s, node, 0, largestInt32, "an integer", "", r, problems);
}

void encodePositive(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    encodeBounded(s, node, 1, longestSeconds, s.seconds ? "a whole number of seconds" : "an integer",
                  s.seconds ? " seconds" : "", r, problems);
}

std::unique_ptr<toml::node> decodePositive(const Setting& s, const Records& r) {
    return decodeBounded(s, r, 1, longestSeconds);
}

void encodeVersion(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string out;
    if (!encodeText(node, where(s), s.limit, out, problems)) return;
    if (!isValidVersion(out)) {
        problem(problems, node, where(s) + " \"" + out +
                                    "\" is no version: use numbers of at most 9 digits separated by "
                                    "\".\", \"_\", \"-\" or \"+\", such as 17 or 1.8.0_60");
        return;
    }
    r.strings[s.key] = out;
}

void encodeChoice(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    if (!expectType(node, toml::node_type::string, where(s), "a text", problems)) return;
    const std::string& word = **node.as_string();
    std::string allowed;
    for (const Choice& c : s.choices) {
        if (word == c.word) {
            r.strings[s.key] = c.stored;
            return;
        }
        allowed += std::string(allowed.empty() ? "" : ", ") + "\"" + c.word + "\"";
    }
    problem(problems, node, where(s) + " \"" + word + "\" is not one of " + allowed);
}

std::unique_ptr<toml::node> decodeChoice(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    if (!value) return nullptr;
    for (const Choice& c : s.choices)
        if (*value == c.stored) return std::make_unique<toml::value<std::string>>(c.word);
    return nullptr;
}

void encodeAccount(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string out, what = where(s);
    if (!encodeText(node, what, s.limit, out, problems)) return;
    ServiceAccountKind kind = serviceAccount(out, "").kind;
    std::string word = **node.as_string();
    if (kind == ServiceAccountKind::Unknown)
        problem(problems, node, what + " \"" + word + "\" is no account the launcher can register: use " +
                                    serviceAccountChoices);
    else
        r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeAccount(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    if (!value || serviceAccount(*value, "").kind == ServiceAccountKind::Unknown) return nullptr;
    return stringNode(*value);
}

// Checked as the service will parse it; the setting named http takes a URL.
void encodeHealthCheck(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string out, what = where(s);
    if (!encodeText(node, what, s.limit, out, problems)) return;
    HealthTarget target;
    if (const char* reason = parseHealthTarget(out.c_str(), std::string_view(s.name) == "http", target))
        problem(problems, node, what + " \"" + out + "\" " + reason);
    else
        r.strings[s.key] = out;
}

// K, M and G, the multiples of 1024 a size may end in; the largest first, as inspect
// writes a size in the largest unit that divides it.
struct SizeUnit {
    char letter;
    int64_t bytes;
};
const SizeUnit sizeUnits[] = {{'G', int64_t{1} << 30}, {'M', int64_t{1} << 20}, {'K', int64_t{1} << 10}};

// "10M" as bytes; false for anything else than decimal digits with an optional unit, or
// for more bytes than a signed 64-bit number (the Java side's long) holds.
bool parseSize(std::string_view text, int64_t& bytes, bool& tooLarge) {
    tooLarge = false;
    int64_t unit = 1;
    if (!text.empty()) {
        char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        for (const SizeUnit& u : sizeUnits)
            if (last == u.letter) unit = u.bytes;
        if (unit != 1) text.remove_suffix(1);
    }
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes, 10);
    if (ec == std::errc::result_out_of_range || bytes > std::numeric_limits<int64_t>::max() / unit) {
        tooLarge = true;
        return false;
    }
    bytes *= unit;
    return ec == std::errc() && end == text.data() + text.size();
}

// "10M", "512k", "1G", "4096" or the integer 4096: the number of bytes.
void encodeSize(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string what = where(s);
    if (node.is_integer()) {
        int64_t value = **node.as_integer();
        if (value < 0) {
            problem(problems, node, what + " must not be negative");
            return;
        }
        r.strings[s.key] = std::to_string(value);
        return;
    }
    if (!expectType(node, toml::node_type::string, what, "a size such as \"10M\" or an integer", problems)) return;
    const std::string& text = **node.as_string();
    int64_t bytes;
    bool tooLarge;
    if (!parseSize(text, bytes, tooLarge)) {
        problem(problems, node,
                what + " \"" + text + "\" " +
                    (tooLarge ? "is too large: at most " + std::to_string(std::numeric_limits<int64_t>::max()) + " bytes"
                              : std::string("is no size: use a number of bytes, or of K, M or G (1024, 1048576 or "
                                            "1073741824 bytes), such as \"10M\"")));
        return;
    }
    std::string out = std::to_string(bytes);
    bool ok = true;
    checkLength(node, what, out.size(), s.limit, problems, ok);
    if (ok) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeSize(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    int64_t bytes;
    bool tooLarge;
    // Only the form the tool writes: decimal bytes without leading zeros.
    if (!value || !parseSize(*value, bytes, tooLarge) || std::to_string(bytes) != *value) return nullptr;
    for (const SizeUnit& u : sizeUnits)
        if (bytes > 0 && bytes % u.bytes == 0)
            return std::make_unique<toml::value<std::string>>(std::to_string(bytes / u.bytes) + u.letter);
    return std::make_unique<toml::value<std::string>>(std::to_string(bytes));
}

void encodeMessage(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string what = where(s);
    if (!expectType(node, toml::node_type::string, what, "a text", problems)) return;
    std::u16string units = utf8ToUtf16(**node.as_string());
    if (units.find(u'\0') != std::u16string::npos) {
        problem(problems, node, what + ": a zero character would end the text early");
        return;
    }
    if (units.size() > s.limit) {
        problem(problems, node, what + " has " + std::to_string(units.size()) +
                                    " UTF-16 units; the launcher shows at most " + std::to_string(s.limit));
        return;
    }
    r.messages[s.key] = units;
}

std::unique_ptr<toml::node> decodeMessage(const Setting& s, const Records& r) {
    auto it = r.messages.find(s.key);
    std::string text;
    if (it == r.messages.end() || !utf16ToUtf8(it->second, text)) return nullptr;
    return std::make_unique<toml::value<std::string>>(text);
}

// A message is no string record: it owns none of them.
bool ownsNoString(const Setting&, int32_t, const Records&) { return false; }

}  // namespace

const Codec textCodec{encodeTextSetting, decodeText};
const Codec flagCodec{encodeFlag, decodeFlag};
const Codec integerCodec{encodeInteger, decodeInteger};
const Codec countCodec{encodeCount, decodeInteger};
const Codec positiveCodec{encodePositive, decodePositive};
const Codec versionCodec{encodeVersion, decodeText};
const Codec choiceCodec{encodeChoice, decodeChoice};
const Codec accountCodec{encodeAccount, decodeAccount};
const Codec healthCheckCodec{encodeHealthCheck, decodeText};
const Codec sizeCodec{encodeSize, decodeSize};
const Codec messageCodec{encodeMessage, decodeMessage, ownsNoString};

}  // namespace tarvo::pack
