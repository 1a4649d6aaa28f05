// The codecs of the service's supervision tables.
#include "codec.h"
#include "exitcodes.h"
#include "textcodec.h"

namespace tarvo::pack {
namespace {

// [service.exit-codes]: codes or ranges to an action, stored "10-19=restart;3=stop" in
// the table's (sorted) order.
void encodeExitCodes(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    // The setting's descriptor spelling from where(), which starts every problem reported below.
    std::string what = where(s);
    if (!expectType(node, toml::node_type::table, what, "a table of codes or ranges (\"10-19\") to actions", problems))
        return;
    // ok is only ever cleared, so every bad entry is reported in one pass, and nothing is stored
    // if any entry failed.
    bool ok = true;
    std::string out;
    std::vector<std::pair<ExitCodeRule, std::string>> seen;
    for (const auto& [key, value] : *node.as_table()) {
        std::string code(key.str());
        ExitCodeRule rule;
        if (!parseExitCodeRange(code.data(), code.size(), rule.low, rule.high)) {
            problems.push_back({key.source().begin, what + ": \"" + code +
                                                        "\" is no exit code (0 to 4294967295) or range of them (\"10-19\")"});
            ok = false;
            continue;
        }
        // A value that is not a string also ends up as Unlisted, so it gets the same message as an
        // unknown word.
        const std::string* word = value.as_string() ? &value.as_string()->get() : nullptr;
        rule.action = word ? exitCodeActionOf(word->data(), word->size()) : ExitCodeAction::Unlisted;
        if (rule.action == ExitCodeAction::Unlisted) {
            problem(problems, value, what + "." + code + " must be \"restart\", \"stop\" or \"success\"");
            ok = false;
            continue;
        }
        // Inclusive ranges overlap when each one starts no later than the other ends: "10-19" and
        // "15" clash because 10 <= 15 and 15 <= 19. Each clash with an earlier entry is reported
        // separately.
        for (const auto& [other, otherCode] : seen)
            if (rule.low <= other.high && other.low <= rule.high) {
                problems.push_back({key.source().begin, what + ": \"" + code + "\" lists codes that \"" + otherCode +
                                                            "\" lists too"});
                ok = false;
            }
        seen.push_back({rule, code});
        // The code is kept as written and the action as exitCodeActionWord spells it. "3" and
        // "10-19" in key order give "10-19=restart;3=stop".
        out += (out.empty() ? "" : ";") + code + "=" + exitCodeActionWord(rule.action);
    }
    checkLength(node, what, out.size(), s.limit, problems, ok);
    if (ok) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeExitCodes(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    std::vector<ExitCodeRule> rules;
    // Returns nullptr when the key is absent or when parseExitCodeRules gives a true result.
    if (!value || parseExitCodeRules(value->c_str(), rules)) return nullptr;
    auto table = std::make_unique<toml::table>();
    for (const std::string& entry : splitList(*value, ';')) {
        // Skips the empty pieces that splitList yields for an empty value or a trailing ";".
        if (entry.empty()) continue;
        size_t equals = entry.find('=');
        // Splits at the first "=", so "3=stop" becomes the entry 3 = "stop".
        table->insert(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return table;
}

}  // namespace

const Codec exitCodesCodec{encodeExitCodes, decodeExitCodes};

}  // namespace tarvo::pack
