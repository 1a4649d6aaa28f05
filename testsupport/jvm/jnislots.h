// The JNIEnv function table's slots by name, and a table whose every slot after the
// reserved ones reports its call as a misuse: shared by the stand-in's JNIEnv and the
// real-JVM bridge's, which then fill in the functions they carry.
#pragma once
#include <jni.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace standin::jni {

struct SlotName {
    size_t index;
    const char* name;
};

inline constexpr SlotName kSlotNames[] = {
#define SLOT(n) {offsetof(JNINativeInterface_, n) / sizeof(void*), #n},
#include "jnislots.inc"
#undef SLOT
};
inline constexpr size_t kSlotCount = sizeof(JNINativeInterface_) / sizeof(void*);
static_assert(std::size(kSlotNames) + 4 == kSlotCount, "every slot after the reserved ones has a name");

inline const char* slotName(size_t index) {
    for (const SlotName& s : kSlotNames)
        if (s.index == index) return s.name;
    return "reserved";
}

// The name a call of the slot is reported under: Call<Type>MethodV and ...A under the
// family name (CallStaticVoidMethod), as the C++ JNIEnv wrappers reach the V form when a
// caller writes Call<Type>Method.
inline std::string functionName(size_t index) {
    std::string slot = slotName(index);
    if (slot.rfind("Call", 0) == 0 && slot.size() > 7 &&
        (slot.compare(slot.size() - 7, 7, "MethodV") == 0 || slot.compare(slot.size() - 7, 7, "MethodA") == 0))
        slot.pop_back();
    return slot;
}

template <void (*Report)(size_t), size_t I>
void JNICALL reportingStub(JNIEnv*) {
    Report(I);
}

template <void (*Report)(size_t), size_t... I>
std::array<void*, sizeof...(I)> reportingStubs(std::index_sequence<I...>) {
    return {reinterpret_cast<void*>(&reportingStub<Report, I>)...};
}

// A table whose slots after the four reserved ones call Report(index); Report does not return.
template <void (*Report)(size_t)>
JNINativeInterface_ reportingTable() {
    JNINativeInterface_ t{};
    auto stubs = reportingStubs<Report>(std::make_index_sequence<kSlotCount>());
    void** slots = reinterpret_cast<void**>(&t);
    for (size_t i = 4; i < kSlotCount; ++i) slots[i] = stubs[i];
    return t;
}

}  // namespace standin::jni
