#include "priorityclass.h"

DWORD priorityClassOf(DWORD value) {
    static const DWORD classes[] = {IDLE_PRIORITY_CLASS,         BELOW_NORMAL_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS,
                                    ABOVE_NORMAL_PRIORITY_CLASS, HIGH_PRIORITY_CLASS,         REALTIME_PRIORITY_CLASS};
    DWORD classBits = 0;
    for (DWORD c : classes) classBits |= c;
    DWORD masked = value & classBits;
    for (DWORD c : classes)
        if (masked == c) return c;
    return NORMAL_PRIORITY_CLASS;
}
