// The native splash screen that the JDK's java launcher shows for -splash:<image>. A JVM
// created through JNI shows none by itself: the launcher starts the Java home's
// splashscreen.dll before it creates the JVM, and java.awt.SplashScreen then finds the
// splash in that same library.
#pragma once
#include <jni.h>

#include <string>

// Takes every -splash: option out of the options (HotSpot has no use for it); true when
// there was one, `image` then holds the text after the last one's colon.
bool takeSplashOption(JavaVMInitArgs& initArgs, std::string& image);

// Shows `image` (relative to the executable's folder) through splashscreen.dll of the
// Java home whose bin folder holds the selected java executable. A missing library,
// function or image is logged and the run goes on without a splash.
void showNativeSplash(const std::string& image);

// Closes the splash when it is still shown; nothing when none was started.
void closeNativeSplash();
