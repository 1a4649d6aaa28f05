// The agent protocol between jvm.dll (Windows side) and tarvo.realjvm.Agent (the Java
// side, agent/tarvo/realjvm/Agent.java, whose constants mirror these).
//
// The agent's connection starts with the line "<token> agent", then the agent sends its
// hello: int protocol version, string java.version, string java.specification.version,
// long process id. Numbers are big-endian (Java's DataInput/DataOutput), a string is an
// int count of UTF-16 units followed by the units.
//
// Request (Windows to Java): int length of the body, then the body: int operation and
// its arguments. RELEASE has no reply; every other request has exactly one.
// Reply (Java to Windows): byte status, long bytes written so far to standard output and
// long bytes to standard error (through the streams the agent installed), int length of
// the payload, the payload: for OK what the operation returns, for EXCEPTION the int ID
// of the pending exception, for VIOLATION a string saying what was misused.
// Event (Java to Windows, any time): byte EVENT_ENDING and a string, "exit" when
// System.exit ends the JVM, "destroy" when the end of DestroyJavaVM does.
//
// Object IDs are ints handed out by the agent, 0 is null; member IDs (methods, fields)
// count from 1. A value is one byte of its type ('Z', 'B', 'C', 'S', 'I', 'J', 'F', 'D',
// 'L', or 'V' for none) followed by its bytes (an object ID for 'L').
#pragma once

namespace realjvm::protocol {

inline constexpr int kVersion = 1;

enum Op : int {
    FindClass = 1,       // string name -> class ID
    GetObjectClass = 2,  // object ID -> class ID
    GetMethod = 3,       // class ID, string name, string sig, bool static -> member ID
    GetField = 4,        // class ID, string name, string sig, bool static -> member ID
    GetFieldValue = 5,   // member ID, object or class ID -> value
    Call = 6,            // member ID, bool static, object or class ID, int n, n values -> value
    NewString = 7,       // string -> string ID
    StringChars = 8,     // string ID -> string
    NewObjectArray = 9,  // int length, class ID, initial element ID -> array ID
    ArrayLength = 10,    // array ID -> int
    GetElement = 11,     // array ID, int index -> object ID
    SetElement = 12,     // array ID, int index, object ID -> nothing
    IsInstance = 13,     // object ID, class ID -> bool
    IsSame = 14,         // object ID, object ID -> bool
    Release = 15,        // int n, n object IDs (no reply)
    Describe = 16,       // throwable ID -> nothing (prints it as uncaught)
    IsThrowable = 17,    // object ID -> nothing, or a violation
    ThrowNew = 18,       // class ID, bool has message, [string message] -> throwable ID
    Destroy = 19,        // -> nothing; the agent's main returns
    SetProperties = 20,  // int n, n pairs of strings -> nothing
    TextOf = 21,         // object ID -> string (a string itself, "class x.Y", a throwable's toString, or the class name)
};

enum Status : unsigned char {
    Ok = 0,
    Exception = 1,
    Violation = 2,
    EventEnding = 3,
};

}  // namespace realjvm::protocol
