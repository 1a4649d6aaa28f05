// The JVM of this process and the JNI steps every caller of Java needs: checking for
// an exception and clearing what a failed lookup left pending.
#pragma once
#include <jni.h>

extern JavaVM* javaVm;
extern JNIEnv* jniEnv;

// True when no exception is pending; otherwise logs its text, prints it through the
// JVM when `describe` is set, and clears it.
bool checkJavaException(bool describe);
// Clears an exception a failed lookup left behind, so that later JNI calls stay legal.
void clearFailedLookup();
