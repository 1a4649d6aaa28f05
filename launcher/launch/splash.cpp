#include "splash.h"

#include <initializer_list>

#include "config.h"
#include "jnicalls.h"
#include "log.h"

namespace {

template <ConfigKey K>
jstring splashText() {
    char text[settingSize(K)];
    readSetting<K>(text);
    return jniEnv->NewStringUTF(text);
}

}  // namespace

void passSplashConfig() {
    jclass runtime = jniEnv->FindClass("com/tarvo/runtime/WinLauncher");
    if (!runtime) {
        logError(L"could not find main class for splash properties");
        clearFailedLookup();
        return;
    }
    jmethodID method = jniEnv->GetStaticMethodID(
        runtime, "initAwtSplashConfig",
        "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V");
    if (!method) {
        logError(L"could not find method for splash properties");
        clearFailedLookup();
        jniEnv->DeleteLocalRef(runtime);
        return;
    }
    jstring line1 = splashText<SplashLine1Text>(), colour1 = splashText<SplashLine1Colour>();
    jstring line2 = splashText<SplashLine2Text>(), colour2 = splashText<SplashLine2Colour>();
    jniEnv->CallStaticVoidMethod(runtime, method, JNI_TRUE, getConfigFlag(SplashOption) ? JNI_TRUE : JNI_FALSE, line1,
                                 getConfigInt(SplashLine1X), getConfigInt(SplashLine1Y), colour1,
                                 getConfigInt(SplashLine1FontSize), getConfigInt(SplashLine1Width), line2,
                                 getConfigInt(SplashLine2X), getConfigInt(SplashLine2Y), colour2,
                                 getConfigInt(SplashLine2FontSize), getConfigInt(SplashLine2Width));
    // The launch goes on whatever the splash code did; an exception it left must not
    // stay pending into the next JNI call.
    checkJavaException(false);
    for (jstring s : {line1, colour1, line2, colour2})
        if (s) jniEnv->DeleteLocalRef(s);
    jniEnv->DeleteLocalRef(runtime);
}
