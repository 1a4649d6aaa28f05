// JNI facts both JVM libraries of the test support answer alike: the versions they
// accept and how a method signature splits into its descriptors.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

namespace standin::jnishared {

// "0x00010008" for JNI_VERSION_1_8, as traces and messages show a version.
std::string hexVersion(jint version);
// The versions JNI_CreateJavaVM, GetEnv and JNI_GetDefaultJavaVMInitArgs accept.
bool supportedVersion(jint version);
// "(ILjava/lang/String;[I)V" into its parameter descriptors and its return descriptor;
// false for a malformed signature.
bool splitSignature(const std::string& sig, std::vector<std::string>& params, std::string& ret);

}  // namespace standin::jnishared
