/*
 * Answers the JNI questions that both JVM libraries must answer alike, using pure functions with
 * no shared state.
 */
#include "jnishared.h"

#include <cstdio>
#include <string_view>

namespace standin::jnishared {

std::string hexVersion(jint version) {
    char text[16];
    // Widened to unsigned long and zero-padded to eight hex digits, so JNI_VERSION_1_8 reads
    // 0x00010008.
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(version));
    return text;
}

bool supportedVersion(jint version) {
    switch (version) {
    case JNI_VERSION_1_2:
    case JNI_VERSION_1_4:
    case JNI_VERSION_1_6:
    case JNI_VERSION_1_8:
    case JNI_VERSION_9:
    case JNI_VERSION_10: return true;
    default: return false;
    }
}

// Consumes one descriptor at a time from index i: array brackets, then either an L...; class name
// or one primitive letter. For "(ILjava/lang/String;[I)V", params gets I, Ljava/lang/String; and
// [I, and ret gets V; params is appended to, not cleared.
bool splitSignature(const std::string& sig, std::vector<std::string>& params, std::string& ret) {
    if (sig.empty() || sig[0] != '(') return false;
    size_t i = 1;
    auto one = [&](std::string& out) {
        size_t start = i;
        while (i < sig.size() && sig[i] == '[') ++i;
        if (i >= sig.size()) return false;
        if (sig[i] == 'L') {
            size_t semi = sig.find(';', i);
            if (semi == std::string::npos) return false;
            i = semi + 1;
        } else if (std::string_view("ZBCSIJFDV").find(sig[i]) != std::string_view::npos) {
            ++i;
        } else {
            return false;
        }
        out = sig.substr(start, i - start);
        return true;
    };
    while (i < sig.size() && sig[i] != ')') {
        std::string p;
        if (!one(p)) return false;
        params.push_back(p);
    }
    if (i >= sig.size()) return false;
    ++i;
    return one(ret) && i == sig.size();
}

}  // namespace standin::jnishared
